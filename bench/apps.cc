// The apps service's memory against a peer that keeps subscribing: 1,000 `appsSubscribe`
// requests from one paired peer, each announcing 4,000 fresh icon keys of 57 bytes (about 256 KB
// a request, the most one subscription may carry), handled as the host handles them. What the
// peer is taken to hold must not pile up while it stays linked.
//
// Prints `memory apps-subscribe-flood <bytes>`: how much more heap is in use after the 1,000th
// subscription than after the first (goal: at most 4 MiB).
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "report.h"
#include "services/apps_service.h"
#include "support/fake_workspace.h"
#include "support/manual_queue.h"
#include "support/recording_session.h"
#include "wire/bytes.h"

namespace tessaranth::bench {
namespace {

constexpr int kSubscriptions = 1000;
constexpr std::size_t kKeysEach = AppsSubscription::kHaveLimit;

// Bytes malloc hands out now, from its arenas and its own mappings.
long long heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// A fresh key of 57 bytes, as long as a bundle id with its version.
std::string freshKey(long long n) {
  char key[80];
  std::snprintf(key, sizeof key, "org.example.Subscribed.Application%012lld@1.0.0+1234", n);
  return key;
}

int run() {
  auto queue = std::make_shared<test::ManualQueue>();
  auto workspace = std::make_shared<test::FakeWorkspace>();
  WorkspaceSnapshot snapshot;
  for (std::int32_t pid = 100; pid < 120; ++pid) {
    WorkspaceApp app;
    app.pid = pid;
    app.regular = true;
    app.startTime = static_cast<std::uint64_t>(pid);
    app.identity.name = "App " + std::to_string(pid);
    app.identity.iconKey = "org.example.App" + std::to_string(pid) + "@1";
    snapshot.apps.push_back(std::move(app));
  }
  snapshot.front = 100;
  workspace->setSnapshot(std::move(snapshot));

  AppsService::Dependencies deps;
  deps.main = queue;
  deps.work = queue;
  deps.workspace = workspace;
  auto service = AppsService::make(std::move(deps));
  auto peer = test::RecordingSession::make("flood", "10.0.0.9:50000");

  long long next = 0;
  long long before = 0;
  for (int i = 0; i < kSubscriptions; ++i) {
    std::string json = R"({"have":[)";
    for (std::size_t k = 0; k < kKeysEach; ++k) {
      if (k > 0) json += ',';
      json += '"' + freshKey(next++) + '"';
    }
    json += "]}";
    service->request(peer, MsgType::appsSubscribe, bytesOf(json));
    queue->runUntilIdle();
    peer->clearSent();
    if (i == 0) before = heapInUse();
  }
  const long long after = heapInUse();
  const auto* subscriber = service->subscriber(peer->id);
  std::printf(
      "note: apps-subscribe-flood: %d subscriptions of %zu fresh keys; the peer is taken "
      "to hold %zu keys\n",
      kSubscriptions, kKeysEach, subscriber ? subscriber->known.size() : std::size_t{0});
  printMemory("apps-subscribe-flood", after - before);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
