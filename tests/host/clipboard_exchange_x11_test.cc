#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/serial_queue.h"
#include "host/clipboard_exchange.h"
#include "platform/png_encoder.h"
#include "session/x11_pasteboard.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Steady = std::chrono::steady_clock;

// The exchange's refusals are read from the log.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// A PNG of noise, so it does not compress below one X request.
Bytes noisyPng(int side, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (auto& byte : rgba) byte = static_cast<std::uint8_t>(random());
  return *encodePng(side, side, rgba);
}

template <typename Condition>
bool eventually(Condition condition) {
  auto until = Steady::now() + std::chrono::seconds(5);
  while (Steady::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The application in front as far as a paste goes: the moment Control+V reaches it, it asks for
// the clipboard (the answer is read later).
class PastingApplication final : public EventSink {
 public:
  PastingApplication(RecordingEventSink& keys, XClipboardPeer& peer) : keys_(keys), peer_(peer) {}
  void motion(int x, int y) override { keys_.motion(x, y); }
  void button(std::uint8_t button, bool down) override { keys_.button(button, down); }
  void key(XKeycode keycode, bool down) override {
    keys_.key(keycode, down);
    if (keycode == kXV && down) {
      peer_.startConvert("UTF8_STRING");
      asked_ = true;
    }
  }
  std::optional<KeyStroke> strokeFor(char32_t c) override { return keys_.strokeFor(c); }
  void restoreSpareKeys() override {}
  void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) override {
    keys_.stopAndRelease(taps, wait);
  }
  std::optional<PointerLocation> pointer() override { return keys_.pointer(); }
  std::vector<Monitor> monitors() override { return keys_.monitors(); }

  // Whether Control+V came, and the clipboard it was given then.
  bool asked() const { return asked_; }
  std::optional<XClipboardPeer::Converted> pasted() {
    asked_ = false;
    return peer_.finishConvert();
  }

 private:
  static constexpr XKeycode kXV = 55;
  RecordingEventSink& keys_;
  XClipboardPeer& peer_;
  bool asked_ = false;
};

// The fixture's pasteboard as the exchange is given it, with hooks at the two moments of a paste
// that matter: the start of our write (after any snapshot of the user's clipboard) and our
// question whether the write is the clipboard's content, whose answers it keeps. A hook runs once,
// on the clipboard queue.
class HookedPasteboard final : public Pasteboard {
 public:
  explicit HookedPasteboard(std::shared_ptr<Pasteboard> inner) : inner_(std::move(inner)) {}

  using Pasteboard::data;
  using Pasteboard::string;
  std::vector<std::string> types() override { return inner_->types(); }
  Bounded<std::string> string(std::size_t maxBytes) override { return inner_->string(maxBytes); }
  Bounded<Bytes> data(const std::string& type, std::size_t maxBytes) override {
    return inner_->data(type, maxBytes);
  }
  void clearContents() override {
    run(beforeWrite_);
    inner_->clearContents();
  }
  void setData(const std::string& type, Bytes data) override {
    inner_->setData(type, std::move(data));
  }
  std::int64_t changeCount() override { return inner_->changeCount(); }
  bool confirmWrite() override {
    run(beforeConfirm_);
    const bool ours = inner_->confirmWrite();
    std::lock_guard lock(mutex_);
    answers_.push_back(ours);
    return ours;
  }

  void beforeWrite(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeWrite_ = std::move(hook);
  }
  void beforeConfirm(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeConfirm_ = std::move(hook);
  }
  std::vector<bool> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  void run(std::function<void()>& slot) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(slot, nullptr);
    }
    if (hook) hook();
  }

  const std::shared_ptr<Pasteboard> inner_;
  std::mutex mutex_;
  std::function<void()> beforeWrite_;
  std::function<void()> beforeConfirm_;
  std::vector<bool> answers_;
};

// The exchange over the real X CLIPBOARD, with another X client as the other application on this
// computer. The main queue runs in virtual time; the clipboard queue and the X layer in real
// time. Nothing here measures time: the waits for the other application are bounds, generous for
// a loaded machine, and how long a silent owner holds a poll up is measured by
// bench/clipboard.cc.
class ClipboardExchangeX11Test : public ::testing::Test {
 protected:
  void SetUp() override { open(kAnswerBound); }

  // (Re)makes the pasteboard and the exchange; callers wait at most `timeout` for an answer.
  void open(std::chrono::milliseconds timeout) {
    exchange.reset();
    injector.reset();
    hooked.reset();
    pasteboard.reset();
    auto opened = XClipboard::open(testDisplay(), {.timeout = timeout});
    auto* failure = std::get_if<XUnavailable>(&opened);
    ASSERT_FALSE(failure) << failure->message();
    pasteboard =
        std::make_shared<X11Pasteboard>(std::move(std::get<std::unique_ptr<XClipboard>>(opened)));
    hooked = std::make_shared<HookedPasteboard>(pasteboard);
    auto application = std::make_unique<PastingApplication>(recorded, other);
    sink = &recorded;
    this->application = application.get();
    injector = InputInjector::make(main, std::move(application));
    injector->setOwner(std::string(kPeer));
    exchange = ClipboardExchange::make(
        *main, clipboardQueue, hooked, injector,
        {.livePeer = [] { return ClipboardExchange::LivePeer{.takesImages = true}; },
         .sendToLive =
             [this](MsgType type, Bytes payload, ClipboardExchange::Settled) {
               sent.push_back({type, std::move(payload)});
             }});
  }

  // Waits until the X layer has seen another client's copy, then polls.
  std::vector<std::pair<MsgType, Bytes>> pollAfterChange(std::int64_t before) {
    EXPECT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
    return poll();
  }
  std::vector<std::pair<MsgType, Bytes>> poll() {
    sent.clear();
    exchange->pollClipboard();
    settle();
    return std::move(sent);
  }
  // Runs the main queue until the work it handed the clipboard queue has come back and nothing
  // is left.
  void settle() {
    do {
      main->runUntilIdle();
      clipboardQueue->sync([] {});
    } while (main->pending() > 0);
  }

  // The server orders two clients' requests its own way: another application's request reaches
  // us only once the server has answered a question asked after our write.
  void awaitOurWrite() { ASSERT_TRUE(pasteboard->confirmWrite()); }

  static constexpr std::chrono::milliseconds kAnswerBound{5000};

  XClipboardLock lock;
  XClipboardPeer other{testDisplay()};
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<SerialQueue> clipboardQueue = SerialQueue::make(
      "tessaranth.clipboard", Clock::system(), SerialQueue::Threading::dedicatedThread);
  std::shared_ptr<X11Pasteboard> pasteboard;
  std::shared_ptr<HookedPasteboard> hooked;
  RecordingEventSink recorded;
  RecordingEventSink* sink = nullptr;
  PastingApplication* application = nullptr;
  // The session whose pastes these are; it owns the input.
  static constexpr std::string_view kPeer = "peer";
  std::shared_ptr<InputInjector> injector;
  std::shared_ptr<ClipboardExchange> exchange;
  std::vector<std::pair<MsgType, Bytes>> sent;
};

TEST_F(ClipboardExchangeX11Test, AnotherApplicationsCopiesGoToThePeerImagesLargerThanOneRequest) {
  auto image = noisyPng(600, 1);
  ASSERT_GT(image.size(), other.maxRequestBytes());

  auto before = pasteboard->changeCount();
  other.own({{"UTF8_STRING", bytesOf("copied here")}, {"image/png", image}});
  EXPECT_THAT(pollAfterChange(before),
              ElementsAre(std::pair{MsgType::clipboardOut, bytesOf("copied here")}));
  EXPECT_THAT(poll(), IsEmpty());

  before = pasteboard->changeCount();
  other.own({{"image/png", image}}, {.answers = true, .incrChunk = 64 * 1024});
  auto out = pollAfterChange(before);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, MsgType::clipboardImageOut);
  EXPECT_EQ(out[0].second, image);
  // The owner counts the transfer once it sees our last delete, on its own thread.
  EXPECT_TRUE(eventually([&] { return other.incrServed() == 1; })) << other.incrServed();

  before = pasteboard->changeCount();
  other.own(
      {{"UTF8_STRING", bytesOf("hunter2")}, {"x-kde-passwordManagerHint", bytesOf("secret")}});
  EXPECT_THAT(pollAfterChange(before), IsEmpty()) << "a password manager's copy stays here";
}

TEST_F(ClipboardExchangeX11Test, APictureWhoseOwnerAnswersEveryTargetGoesOnlyAsAPicture) {
  // As `xclip -t image/png` serves it: TARGETS lists the picture alone, and every other target
  // is answered with its bytes too.
  auto image = noisyPng(100, 4);
  auto before = pasteboard->changeCount();
  other.own({{"image/png", image}}, {.answersEveryTarget = true});
  std::vector<std::pair<MsgType, Bytes>> out;
  auto lines = loggedLines([&] { out = pollAfterChange(before); }, "host: ");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, MsgType::clipboardImageOut);
  EXPECT_EQ(out[0].second, image);
  EXPECT_THAT(lines, IsEmpty()) << "no text was offered, so none was refused";
  for (const auto& target : other.requestedTargets()) {
    EXPECT_TRUE(target == "TARGETS" || target == "image/png") << target;
  }
}

TEST_F(ClipboardExchangeX11Test, TextThatIsNotUtf8IsNeverSentAsText) {
  const Bytes notText = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0xFE, 0x00, 0x80};
  auto image = noisyPng(40, 5);
  struct Case {
    const char* name;
    std::map<std::string, Bytes> entries;
    std::vector<std::pair<MsgType, Bytes>> expected;
  };
  const Case cases[] = {
      {"alone: nothing goes", {{"UTF8_STRING", notText}}, {}},
      {"beside a picture: the picture goes",
       {{"UTF8_STRING", notText}, {"image/png", image}},
       {{MsgType::clipboardImageOut, image}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = pasteboard->changeCount();
    other.own(c.entries);
    std::vector<std::pair<MsgType, Bytes>> out;
    auto lines = loggedLines([&] { out = pollAfterChange(before); }, "host: ");
    EXPECT_EQ(out, c.expected);
    EXPECT_THAT(lines, ElementsAre("host: the clipboard's text is not valid UTF-8 (12 bytes); "
                                   "not sent as text"));
    EXPECT_THAT(loggedLines([&] { out = poll(); }, "host: "), IsEmpty()) << "said once";
    EXPECT_THAT(out, IsEmpty());
  }
}

TEST_F(ClipboardExchangeX11Test, WhatThePeerCopiedIsServedToOthersAndNotReportedBack) {
  exchange->setClipboard("from the peer");
  settle();
  awaitOurWrite();
  auto text = other.convert("UTF8_STRING");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->data, bytesOf("from the peer"));
  // The conversion went through our X thread after the server's report of our ownership.
  EXPECT_THAT(poll(), IsEmpty());

  auto image = noisyPng(600, 2);
  exchange->setClipboardImage(image);
  settle();
  auto served = other.convert("image/png");
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->incr);
  EXPECT_EQ(served->data, image);
  EXPECT_FALSE(other.convert("UTF8_STRING")) << "the image replaced the text";
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_EQ(exchange->clipboardChangeCount(), pasteboard->changeCount());
}

TEST_F(ClipboardExchangeX11Test, APasteWaitsForTheClipboardToBeOursThenGivesTheUsersBack) {
  auto image = noisyPng(600, 3);
  struct Case {
    const char* name;
    bool fromPhone;  // the phone's own paste: 0.12 s later, and nothing restored
  };
  for (const auto& c : {Case{"the peer's paste", false}, Case{"the phone's paste", true}}) {
    SCOPED_TRACE(c.name);
    auto before = pasteboard->changeCount();
    other.own({{"UTF8_STRING", bytesOf("the user's")},
               {"image/png", image},
               {"TIMESTAMP", {1, 0, 0, 0}},
               {"MULTIPLE", {}}},
              {.answers = true, .incrChunk = 64 * 1024});
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
    poll();

    // While the server serves the application alone, our write waits there: the server is held
    // from the moment the write begins (after the snapshot of the user's clipboard), and main
    // runs all the while. Keys pressed now would have the application ask the previous owner,
    // which answers with the user's text.
    std::atomic<bool> held = false;
    hooked->beforeWrite([&] {
      other.holdServer();
      held = true;
    });
    if (c.fromPhone) {
      exchange->clipboardFromPhone("pasted", true);
    } else {
      exchange->paste("pasted", true, {std::string(kPeer), {}});
    }
    ASSERT_TRUE(eventually([&] {
      main->runUntilIdle();
      return held.load();
    }));
    // A bound: a paste that does not wait for the server presses the keys at once.
    const auto until = Steady::now() + std::chrono::milliseconds(250);
    while (!application->asked() && Steady::now() < until) {
      main->runUntilIdle();
      main->advance(ClipboardExchange::kPhonePasteDelay);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(application->asked()) << "Control+V before the server had our write";
    other.releaseServer();
    settle();
    main->advance(c.fromPhone ? ClipboardExchange::kPhonePasteDelay : Duration::zero());
    ASSERT_TRUE(application->asked()) << "no Control+V";
    auto pasted = application->pasted();
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->data, bytesOf("pasted")) << "the previous owner's content was pasted";
    EXPECT_THAT(sink->take(), ElementsAre(KeyDown(37), KeyDown(55), KeyUp(55), KeyUp(37)));

    if (c.fromPhone) {
      main->advance(seconds(2));
      settle();
      auto kept = other.convert("UTF8_STRING");
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->data, bytesOf("pasted")) << "nothing is restored after the phone's paste";
      EXPECT_THAT(poll(), IsEmpty());
      continue;
    }
    main->advance(seconds(0.18));
    EXPECT_THAT(sink->take(), ElementsAre(KeyDown(36), KeyUp(36)));

    main->advance(seconds(1.02));
    settle();
    EXPECT_FALSE(exchange->restorePending());
    awaitOurWrite();
    auto targets = other.targets();
    std::sort(targets.begin(), targets.end());
    // Ours now, with what the other application offered and the protocol targets once.
    EXPECT_THAT(targets, ElementsAre("TARGETS", "TIMESTAMP", "UTF8_STRING", "image/png",
                                     "text/plain;charset=utf-8"));
    auto text = other.convert("UTF8_STRING");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->data, bytesOf("the user's"));
    auto restored = other.convert("image/png");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->data, image);
    EXPECT_THAT(poll(), IsEmpty());
  }
}

// Another application copies after our write has reached the server and before our question
// does: the answer is that the clipboard is not ours, and Control+V, which would paste their
// copy, is not pressed.
TEST_F(ClipboardExchangeX11Test, APasteIsDroppedWhenAnotherApplicationOwnsTheClipboardAtTheAnswer) {
  auto before = pasteboard->changeCount();
  other.own({{"UTF8_STRING", bytesOf("the user's")}});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
  poll();

  hooked->beforeConfirm([&] {
    // The server's report of our ownership: it has our write.
    EXPECT_TRUE(eventually([&] { return pasteboard->clipboard().ownsSelection(); }));
    other.own({{"UTF8_STRING", bytesOf("copied meanwhile")}});
  });
  auto lines = loggedLines(
      [&] {
        exchange->paste("pasted", true, {std::string(kPeer), {}});
        settle();
        main->advance(ClipboardExchange::kReturnDelay);
      },
      "host: ");
  EXPECT_THAT(hooked->answers(), ElementsAre(false));
  EXPECT_THAT(lines,
              ElementsAre("host: the clipboard did not become ours in time; nothing pasted"));
  EXPECT_FALSE(application->asked()) << "Control+V with another application's copy";
  EXPECT_THAT(sink->take(), IsEmpty());

  // Their copy stays: the user's clipboard is not put back over it.
  ASSERT_TRUE(eventually([&] { return !pasteboard->clipboard().ownsSelection(); }));
  main->advance(ClipboardExchange::kRestoreDelay);
  settle();
  EXPECT_FALSE(exchange->restorePending());
  auto kept = other.convert("UTF8_STRING");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, bytesOf("copied meanwhile"));
}

TEST_F(ClipboardExchangeX11Test, APictureOverTheLimitIsRefusedFromItsAnnouncedSizeUnread) {
  // More than 16 MiB, sent in chunks; the owner announces the size and then waits.
  Bytes big(ClipboardContent::kMaxPNG + 4096, 0x42);
  auto before = pasteboard->changeCount();
  other.own({{"image/png", big}}, {.incrChunk = 1024 * 1024, .holdChunks = true});
  std::vector<std::pair<MsgType, Bytes>> out;
  auto lines = loggedLines([&] { out = pollAfterChange(before); }, "host: ");
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(lines, ElementsAre("host: the clipboard's picture is larger than 16 MiB; not sent"));
  EXPECT_EQ(other.chunksSent(), 0) << "refused before any of it was read";

  // The transfer is let run to its end, so the owner is free again; the next copy is read.
  other.releaseChunks();
  EXPECT_TRUE(eventually([&] { return other.incrServed() == 1; })) << other.chunksSent();
  before = pasteboard->changeCount();
  other.own({{"UTF8_STRING", bytesOf("after the picture")}});
  EXPECT_THAT(pollAfterChange(before),
              ElementsAre(std::pair{MsgType::clipboardOut, bytesOf("after the picture")}));
}

TEST_F(ClipboardExchangeX11Test, BytesUnderAPictureTypeThatAreNoPictureAreNotSent) {
  // `xclip -t image/png` fed a text file: TARGETS lists the picture, and every target gets the
  // text.
  auto before = pasteboard->changeCount();
  other.own({{"image/png", bytesOf("not a picture, just text")}}, {.answersEveryTarget = true});
  std::vector<std::pair<MsgType, Bytes>> out;
  auto lines = loggedLines([&] { out = pollAfterChange(before); }, "host: ");
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(lines, ElementsAre("host: the clipboard's picture under image/png does not decode "
                                 "as a PNG (24 bytes); not sent"));
}

TEST_F(ClipboardExchangeX11Test, AnOwnerThatNeverAnswersDoesNotHoldThePollUp) {
  // A short wait: a silent owner costs each caller this much, and nothing here answers anyway.
  open(std::chrono::milliseconds(300));
  auto before = pasteboard->changeCount();
  other.own({{"UTF8_STRING", bytesOf("never served")}}, {.answers = false});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
  // The poll gives up on the silent owner and sends nothing.
  EXPECT_THAT(poll(), IsEmpty());

  // A paste meanwhile snapshots nothing of the silent owner and still pastes: the text is
  // served, and the paste chord follows.
  exchange->paste("pasted", false, {std::string(kPeer), {}});
  settle();
  ASSERT_TRUE(application->asked()) << "no Control+V";
  auto pasted = application->pasted();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->data, bytesOf("pasted"));
  EXPECT_THAT(sink->take(), ElementsAre(KeyDown(37), KeyDown(55), KeyUp(55), KeyUp(37)));
  main->advance(seconds(1.2));
  settle();
  // Nothing was kept to put back, so the pasted text goes.
  EXPECT_TRUE(eventually([&] { return !other.convert("UTF8_STRING"); }))
      << "the silent owner's content was never had, and the pasted text stayed";

  // An owner that answers is heard again, with the usual bound for its answer.
  open(kAnswerBound);
  before = pasteboard->changeCount();
  other.own({{"UTF8_STRING", bytesOf("answered")}});
  EXPECT_THAT(pollAfterChange(before),
              ElementsAre(std::pair{MsgType::clipboardOut, bytesOf("answered")}));
}

}  // namespace
}  // namespace tessaranth::test
