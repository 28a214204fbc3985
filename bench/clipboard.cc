// The clipboard exchange against an owner that never answers: another application owns the X
// CLIPBOARD and ignores every request. How long one poll of the exchange takes (it may wait once
// for the owner, no longer than the pasteboard's 300 ms answer wait), and how long a paste for the
// peer takes meanwhile (it must not wait for that owner at all), and how long a second read of
// the same copy takes (it gives up at once). The tests check only what happens; these are the
// times.
//
// Prints `latency clipboard-poll-silent-owner <median ms> <p95 ms>`,
// `latency clipboard-reread-silent-owner ...` and `latency clipboard-paste-silent-owner ...`. Needs
// the test display's folder in TESSARANTH_TEST_XVFB_DIR (scripts/run-bench.sh starts the server and
// sets it).

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/clipboard_exchange.h"
#include "report.h"
#include "session/input_injector.h"
#include "session/x11_pasteboard.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAnswerWait{300};
constexpr int kRounds = 12;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run() {
  test::XClipboardLock lock;
  test::XClipboardPeer other(test::testDisplay());
  auto opened = XClipboard::open(test::testDisplay(), {.timeout = kAnswerWait});
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no clipboard: " + failure->message());
  }
  auto pasteboard =
      std::make_shared<X11Pasteboard>(std::move(std::get<std::unique_ptr<XClipboard>>(opened)));
  auto main = std::make_shared<test::ManualQueue>();
  auto injector = InputInjector::make(main, std::make_unique<test::RecordingEventSink>());
  // The pastes are a linked peer's, which owns the input: a paste of any other link is dropped.
  constexpr const char* kPeer = "bench";
  injector->setOwner(kPeer);
  auto exchange =
      // The clipboard's work on the same manual queue: a poll and a paste are timed to their end.
      ClipboardExchange::make(
          *main, main, pasteboard, injector,
          {.livePeer = [] { return ClipboardExchange::LivePeer{.takesImages = true}; },
           .sendToLive = [](MsgType, Bytes, ClipboardExchange::Settled) {}});

  std::vector<double> polls;
  std::vector<double> rereads;
  std::vector<double> pastes;
  for (int round = 0; round < kRounds; ++round) {
    const auto before = pasteboard->changeCount();
    other.own({{"UTF8_STRING", bytesOf("never served " + std::to_string(round))}},
              {.answers = false});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (pasteboard->changeCount() == before && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pasteboard->changeCount() == before) {
      throw std::runtime_error("the other application's copy of round " + std::to_string(round) +
                               " was never seen");
    }
    // The last round's paste restores the clipboard after 2 s; someone copied meanwhile, so the
    // restore leaves that copy. (A restore due before this copy would write after the copy was
    // taken and could reach the server after it: the copy then never counts as a change.)
    main->advance(std::chrono::seconds(2));

    auto start = Clock::now();
    exchange->pollClipboard();
    main->runUntilIdle();
    polls.push_back(millisSince(start));
    // The owner already failed to answer at this change: a read gives up at once.
    start = Clock::now();
    pasteboard->string();
    rereads.push_back(millisSince(start));

    start = Clock::now();
    exchange->paste("pasted", false, {kPeer, {}});
    main->runUntilIdle();
    pastes.push_back(millisSince(start));
    // The next round's copy must reach the server after the paste's writes, or a write sent but
    // not yet served replaces it and the copy never counts. Once the server has said the
    // clipboard is ours (its first write is served), the other application reads the paste: our
    // answer leaves our connection after every write, so once it arrives the server has made them.
    const auto pasted = Clock::now() + std::chrono::seconds(10);
    while (!pasteboard->clipboard().ownsSelection() && Clock::now() < pasted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto served = other.convert("UTF8_STRING");
    if (!served || served->data != bytesOf("pasted")) {
      throw std::runtime_error("the paste of round " + std::to_string(round) +
                               " was not served to the other application");
    }
  }
  std::printf("note: the pasteboard waits at most %lld ms for another owner's answer\n",
              static_cast<long long>(kAnswerWait.count()));
  bench::printLatency("clipboard-poll-silent-owner", polls);
  bench::printLatency("clipboard-reread-silent-owner", rereads);
  bench::printLatency("clipboard-paste-silent-owner", pastes);
}

}  // namespace
}  // namespace tessaranth

int main() {
  try {
    tessaranth::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_clipboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
