// The host's session sends a viewer a large clipboard picture over a link that passes 200 kB/s
// each way, once direct and once through a relay (the host's data channel behind the link) (a
// pacing proxy on loopback whose own sockets keep small buffers, so that what waits waits in the
// host's socket, as on a slow network), while its stream sends a video frame every 33 ms as its
// flow control lets it and the viewer pings every 250 ms. Prints: Each figure ends in -direct or
// -relay:
//   latency link-share-pong          the viewer's ping round trips until the picture is whole,
//                                    one unanswered then counting its age (goal: within 3 s);
//   ratio link-share-frame-samples   the share of 2 s samples, until the picture is whole, in
//                                    which a video frame arrived (goal: at least 0.5);
//   ratio link-share-picture-rate    the picture's bytes per second over the link's rate.


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "link_options.h"
#include "report.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/fake_stream_pipeline.h"
#include "support/loopback_tcp.h"
#include "support/paced_proxy.h"
#include "support/relay_server_double.h"
#include "support/test_peer.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/record_pieces.h"
#include "wire/web_socket_connection.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double kRate = 200'000;  // bytes per second, each way
constexpr std::size_t kPicture = 4'000'000;
constexpr std::size_t kFrame = 3'000;
constexpr std::size_t kStreamBacklog = 300'000;
constexpr auto kLimit = 120s;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// One run: direct (the host's accepted socket behind the proxy) or relayed (the host's data
// channel reaches the relay through the proxy; the viewer enters the room directly). Prints the
// figures with `name` in them; false when the run could not be made.
bool measure(bool relayed) {
  const char* name = relayed ? "relay" : "direct";
  test::FakeHost host;
  auto pipelines = std::make_shared<test::FakeStreamPipeline::Log>();
  host.pipelineFactory = test::FakeStreamPipeline::factory(pipelines);
  test::LoopbackListener listener;
  std::optional<test::RelayServerDouble> relay;
  if (relayed) relay.emplace();
  test::PacedProxy proxy(relayed ? relay->port() : listener.port(), kRate);

  auto hostQueue = SerialQueue::make("tessaranth.session", tessaranth::Clock::system(),
                                     SerialQueue::Threading::linkThread);
  auto peerQueue = SerialQueue::make("tessaranth.bench.peer", tessaranth::Clock::system(),
                                     SerialQueue::Threading::linkThread);
  const Bytes secret(32, 0x42);
  const std::string room = test::RelayServerDouble::roomFor(secret);
  std::shared_ptr<FrameTransport> hostEnd;
  std::shared_ptr<FrameTransport> peerEnd;
  if (relayed) {
    // The data channel waits in the room for the viewer that enters it.
    const std::string channel(32, 'a');
    hostEnd = WebSocketConnection::make(
        "ws://127.0.0.1:" + std::to_string(proxy.port()) + "/v1/host/" + room + "/" + channel,
        {{"X-Tessaranth-Key", relay->accessKey()}, {"X-Room-Secret", hex(secret)}}, hostQueue,
        "relay data", true);
    peerEnd =
        WebSocketConnection::make(relay->phoneUrl(room), {{"X-Tessaranth-Key", relay->accessKey()}},
                                  peerQueue, "relay phone", true);
  } else {
    test::UniqueFd connected = test::connectLoopback(proxy.port());
    applyLinkOptions(connected.get());
    peerEnd = FramedConnection::make(connected.release(), peerQueue);
  }
  auto peer = test::TestPeer::make(peerEnd, peerQueue);

  // What the viewer saw, on its queue.
  std::mutex mutex;
  std::vector<double> rtts;
  std::vector<double> pingsAt;  // when each ping went, in seconds from the copy
  std::vector<double> frames;   // arrival, in seconds from the copy
  std::optional<double> whole;
  std::optional<Steady::time_point> copiedAt;
  RecordPieces far;
  peer->onRecord = [&](const test::TestPeer::Record& record) {
    std::lock_guard lock(mutex);
    if (!copiedAt) return;
    if (record.type == byteOf(MsgType::pong)) {
      ByteReader reader(record.payload);
      const auto sentUs = reader.uint(8);
      const auto nowUs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch())
              .count());
      rtts.push_back(static_cast<double>(nowUs - sentUs) / 1000.0);
    } else if (record.type == byteOf(MsgType::videoFrame)) {
      frames.push_back(secondsSince(*copiedAt));
    } else if (record.type == RecordPieces::kType) {
      if (far.add(record.payload)) whole = secondsSince(*copiedAt);
    }
  };
  std::shared_ptr<Session> session;
  if (relayed) {
    session = Session::make(hostEnd, hostQueue, host, host.dependencies());
    hostQueue->sync([&] { session->start(); });
    relay->waitForOpen(test::RelayServerDouble::Kind::data, room);
    peer->pair(host.store().currentCode().code);
  } else {
    peer->pair(host.store().currentCode().code);
    test::UniqueFd accepted = listener.accept();
    applyLinkOptions(accepted.get());
    session = Session::make(FramedConnection::make(accepted.release(), hostQueue), hostQueue, host,
                            host.dependencies());
    session->start();
  }
  if (!peer->waitFor([](const auto& state) { return state.established; }, 30s)) {
    std::fprintf(stderr, "link_share: %s: the link did not come up: %s\n", name,
                 peer->state().failure().c_str());
    return false;
  }
  peer->sendRecord(MsgType::clientInfo,
                   jsonData(JsonValue{{"client", "linux"}, {"pieces", true}, {"name", "bench"}}));
  std::optional<StreamPipelineWiring> wiring;
  for (int i = 0; i < 300 && !wiring; ++i) {
    hostQueue->sync([&] {
      if (!pipelines->wirings.empty()) wiring = pipelines->wirings.back();
    });
    if (!wiring) std::this_thread::sleep_for(20ms);
  }
  if (!wiring) {
    std::fprintf(stderr, "link_share: %s: the session made no pipeline\n", name);
    return false;
  }

  // The stream: a frame every 33 ms while less than its backlog waits ahead of it.
  std::atomic<std::uint64_t> framesSent{0};
  TimerHandle stream = hostQueue->every(33ms, [&] {
    if (wiring->pendingBytes() >= kStreamBacklog) return;
    wiring->send(MsgType::videoFrame, Bytes(kFrame, 0x11));
    ++framesSent;
  });
  {
    std::lock_guard lock(mutex);
    copiedAt = Steady::now();
  }
  session->sendAsync(MsgType::clipboardImageOut, Bytes(kPicture, 0x5A));
  const auto start = Steady::now();
  while (Steady::now() - start < kLimit) {
    {
      std::lock_guard lock(mutex);
      if (whole) break;
    }
    pingsAt.push_back(secondsSince(start));
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch())
            .count();
    peerQueue->async([&peer, us] {
      peer->sendRecord(MsgType::ping, ByteWriter().u64(static_cast<std::uint64_t>(us)).data());
    });
    std::this_thread::sleep_for(250ms);  // the viewer's pace of pings, not a synchronisation
  }
  stream.cancel();
  session->close("the bench is done");

  std::lock_guard lock(mutex);
  if (!whole) {
    std::fprintf(stderr, "link_share: %s: the picture did not land whole within %lld s\n", name,
                 static_cast<long long>(kLimit.count()));
    return false;
  }
  // A ping still unanswered when the picture is whole counts as late as it is then, so a link
  // that holds its pongs back shows as such (pongs come in the order of their pings).
  for (std::size_t i = rtts.size(); i < pingsAt.size(); ++i) {
    rtts.push_back(std::max(0.0, *whole - pingsAt[i]) * 1000.0);
  }
  const int samples = std::max(1, static_cast<int>(*whole / 2.0));
  int withFrames = 0;
  for (int i = 0; i < samples; ++i) {
    if (std::any_of(frames.begin(), frames.end(),
                    [i](double at) { return at >= 2.0 * i && at < 2.0 * (i + 1); })) {
      ++withFrames;
    }
  }
  std::fprintf(stderr,
               "link_share: %s: picture of %zu bytes whole after %.1f s, %zu frames, %zu pongs\n",
               name, kPicture, *whole, frames.size(), rtts.size());
  const std::string suffix = std::string("-") + name;
  printLatency(("link-share-pong" + suffix).c_str(), rtts);
  std::printf("ratio link-share-frame-samples%s %.3f\n", suffix.c_str(),
              static_cast<double>(withFrames) / static_cast<double>(samples));
  std::printf("ratio link-share-picture-rate%s %.3f\n", suffix.c_str(),
              static_cast<double>(kPicture) / *whole / kRate);
  return true;
}

int run() { return measure(false) && measure(true) ? 0 : 1; }

}  // namespace
}  // namespace tessaranth::bench

int main() {
  try {
    return tessaranth::bench::run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "link_share: %s\n", error.what());
    return 1;
  }
}
