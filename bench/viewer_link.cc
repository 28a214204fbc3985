// How long the viewer takes to link to a host: a resume race to this program's host in process
// (HostController with its listener) over loopback, from the connector's start to the won
// transport, beside the host's raw resume handshake (bench/handshake.cc's, a client on its own
// thread: from the accepted connection to the established session) run here in the same binary.
//
// Prints `latency viewer-race-reference <median ms> <p95 ms>` (the raw resume, named apart from
// bench/handshake.cc's own figure so one run prints each name once) and `latency
// viewer-race-direct ...`. Target: the race's median at most the raw resume's + 2 ms.
//
// Relinking: a link to the host in process through a loopback proxy; the proxy cuts the link
// (both sides closed) and goes on accepting, and the figure runs from the cut to the link's
// adoption of its new route (the back-off's first step is 0). Prints `latency viewer-relink ...`
// beside `latency viewer-race-direct`. Target: its median at most the race's + 10 ms.
//
// Pairing the same way: ViewerPairing::pair with the host's current code to the host in process,
// from the call to its completion (the link's close 0.2 s later is outside the figure), beside
// the host's raw pairing handshake. Prints `latency viewer-pair-reference ...` (the raw pairing)
// and `latency viewer-pair ...`. Target: the viewer's median at most the raw pairing's + 3 ms.

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/serial_queue.h"
#include "report.h"
#include "session/session.h"
#include "session_link.h"
#include "support/cut_proxy.h"
#include "support/fake_host.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/test_peer.h"
#include "support/viewer_beside_host.h"
#include "viewer/viewer_connector.h"
#include "viewer/viewer_pairing.h"
#include "wire/framed_connection.h"

namespace tessaranth {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kLinks = 200;
// Each pairing leaves its link open for 0.2 s, which the next one waits out.
constexpr int kPairings = 60;

double millisBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void printRawResume() {
  test::FakeHost host;
  test::LoopbackListener listener;
  const Bytes deviceId = randomBytes(16);
  const PairedDevice device = host.store().addDevice(deviceId, "Bench Phone");
  std::vector<double> millis;
  for (int i = 0; i < kLinks; ++i)
    millis.push_back(bench::linkOnce(host, listener, false, device, deviceId));
  bench::printLatency("viewer-race-reference", millis);
}

// One race to the host in process; the host's main queue is pumped while it runs.
double raceOnce(test::InProcessHost& host, const PairedDevice& device, const Bytes& deviceId) {
  auto queue = SerialQueue::make("tessaranth.viewer.link");
  std::mutex mutex;
  std::optional<double> millis;
  std::shared_ptr<FrameTransport> transport;
  SteadyClock::time_point start;

  ViewerConnector::Options options;
  options.direct = {DirectEndpoint::from("127.0.0.1", host.port())};
  options.makeHandshake = [&] {
    return ClientHandshake::resume(deviceId, device.key, host.store().hostId(), std::nullopt);
  };
  options.timeout = std::chrono::seconds(20);
  options.completion = [&](ViewerConnector::Result result) {
    const auto end = SteadyClock::now();
    std::lock_guard lock(mutex);
    if (auto* won = std::get_if<ViewerWon>(&result)) {
      transport = won->transport;
      millis = millisBetween(start, end);
    } else {
      millis = -1;
    }
  };
  auto connector = ViewerConnector::make(queue, ViewerRoutes::network(queue), std::move(options));
  queue->sync([&] {
    start = SteadyClock::now();
    connector->start();
  });
  host.eventually([&] {
    std::lock_guard lock(mutex);
    return millis.has_value();
  });
  std::lock_guard lock(mutex);
  if (!millis || *millis < 0) throw std::runtime_error("the race was not won");
  queue->sync([&] {
    transport->close();
    connector.reset();
  });
  // The next race starts with no session left over.
  if (!host.eventually([&] { return host.controller().sessionCount() == 0; })) {
    throw std::runtime_error("the host's session did not close");
  }
  return *millis;
}

void printRace() {
  test::InProcessHost host;
  if (!host.start()) throw std::runtime_error("the host did not start listening");
  const Bytes deviceId = randomBytes(16);
  const PairedDevice device = host.store().addDevice(deviceId, "Bench Viewer");
  raceOnce(host, device, deviceId);  // warm-up
  std::vector<double> millis;
  for (int i = 0; i < kLinks; ++i) millis.push_back(raceOnce(host, device, deviceId));
  bench::printLatency("viewer-race-direct", millis);
}

void printRelink() {
  test::InProcessHost host;
  if (!host.start()) throw std::runtime_error("the host did not start listening");
  test::CutProxy proxy(host.port());
  test::ViewerBesideHost viewer(host);
  const ViewerHost stored = viewer.pairDirectly(proxy.port());
  viewer.makeLink(stored.id);
  std::mutex mutex;
  int onlines = 0;
  SteadyClock::time_point onlineAt;
  SessionLink::Callbacks callbacks;
  callbacks.onOnline = [&](bool) {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    ++onlines;
    onlineAt = now;
  };
  viewer.link->setCallbacks(std::move(callbacks));
  // This host announces its takeovers ("takeover"), so the quick drops of a cut never count as
  // another device taking it.
  viewer.link->setHostSaysBye(true);
  viewer.link->start();
  auto onlinesNow = [&] {
    std::lock_guard lock(mutex);
    return onlines;
  };
  if (!host.eventually([&] { return onlinesNow() == 1; })) {
    throw std::runtime_error("the link did not come up");
  }
  std::vector<double> millis;
  for (int i = 0; i <= kPairings; ++i) {
    const int before = onlinesNow();
    const auto start = SteadyClock::now();
    proxy.drop();
    if (!host.eventually([&] { return onlinesNow() > before; })) {
      throw std::runtime_error("the link did not come back");
    }
    std::lock_guard lock(mutex);
    if (i > 0) millis.push_back(millisBetween(start, onlineAt));  // the first is a warm-up
  }
  viewer.link->stop(false);
  bench::printLatency("viewer-relink", millis);
}

// A few devices pair in turn, as in the host's own pairing figure, so the store stays small.
std::vector<Bytes> benchDevices() {
  std::vector<Bytes> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(randomBytes(16));
  return devices;
}

void printRawPair() {
  test::FakeHost host;
  test::LoopbackListener listener;
  const auto devices = benchDevices();
  std::vector<double> millis;
  for (int i = 0; i < kPairings; ++i) {
    millis.push_back(bench::linkOnce(host, listener, true, {}, devices[i % devices.size()]));
  }
  bench::printLatency("viewer-pair-reference", millis);
}

double pairOnce(test::InProcessHost& host, const Bytes& deviceId) {
  std::optional<double> millis;
  ViewerPairing::Dependencies deps;
  deps.main = host.main;
  const auto start = SteadyClock::now();
  ViewerPairing::pair(
      {DirectEndpoint::from("127.0.0.1", host.port())}, std::nullopt, host.port(),
      host.store().currentCode().code, deviceId, Bytes(), JsonValue{{"client", "linux"}},
      [&](ViewerPairing::Outcome outcome) {
        const auto end = SteadyClock::now();
        millis =
            std::holds_alternative<ViewerPairing::Result>(outcome) ? millisBetween(start, end) : -1;
      },
      deps);
  host.eventually([&] { return millis.has_value(); });
  if (!millis || *millis < 0) throw std::runtime_error("the pairing failed");
  if (!host.eventually([&] { return host.controller().sessionCount() == 0; })) {
    throw std::runtime_error("the host's session did not close");
  }
  return *millis;
}

void printViewerPair() {
  test::InProcessHost host;
  if (!host.start()) throw std::runtime_error("the host did not start listening");
  const auto devices = benchDevices();
  pairOnce(host, devices[0]);  // warm-up
  std::vector<double> millis;
  for (int i = 0; i < kPairings; ++i) millis.push_back(pairOnce(host, devices[i % devices.size()]));
  bench::printLatency("viewer-pair", millis);
}

}  // namespace
}  // namespace tessaranth

int main() {
  try {
    tessaranth::printRawResume();
    tessaranth::printRace();
    tessaranth::printRelink();
    tessaranth::printRawPair();
    tessaranth::printViewerPair();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_viewer_link: %s\n", e.what());
    return 1;
  }
  return 0;
}
