/*
 * Answers the windows' viewer operations by recording them and editing the published state. Sets,
 * lists and maps are copied, changed and assigned back whole. Pairing is the one operation that
 * can finish later: it then waits on the manual queue until the test advances its clock.
 */
#include "support/ui/fake_viewer_port.h"

#include <algorithm>

namespace tessaranth::ui::testing {

FakeViewerPort::FakeViewerPort(std::shared_ptr<test::ManualQueue> queue)
    : queue(std::move(queue)) {}

FakeViewerPort::~FakeViewerPort() = default;

void FakeViewerPort::open(const std::string& id, bool activate) {
  opens.emplace_back(id, activate);
  const auto& hosts = state_.hosts.get();
  // An id that is not among the stored hosts is recorded in `opens` but opens nothing.
  if (std::none_of(hosts.begin(), hosts.end(), [&](const ViewerHost& h) { return h.id == id; })) {
    return;
  }
  std::set<std::string> open = state_.open.get();
  open.insert(id);
  state_.open = std::move(open);
}

void FakeViewerPort::forget(const std::string& id) {
  forgets.push_back(id);
  std::vector<ViewerHost> hosts = state_.hosts.get();
  std::erase_if(hosts, [&](const ViewerHost& h) { return h.id == id; });
  state_.hosts = std::move(hosts);
  std::map<std::string, bool> presence = state_.presence.get();
  presence.erase(id);
  state_.presence = std::move(presence);
}

void FakeViewerPort::pair(const std::string& link, const std::string& code,
                          const std::optional<NearbyComputer>& nearby,
                          std::function<void(bool)> completion) {
  // Clears the sentence of an earlier attempt, so that it does not stand beside the new one.
  state_.pairError.set(std::optional<std::string>());
  pairs.push_back({link, code, nearby});
  // Copied now: a test that changes `answer` during the delay affects the next call, not this one.
  const Answer scripted = answer;
  const auto finish = [this, scripted, completion = std::move(completion)] {
    // The state is final before the completion runs, so the completion can read `pairing` and
    // `pairError`.
    state_.pairing = false;
    if (!scripted.success) state_.pairError = std::optional<std::string>(scripted.sentence);
    if (completion) completion(scripted.success);
  };
  // Without a delay the completion runs before pair() returns, and `pairing` is not set to true at
  // all.
  if (scripted.delay <= Duration::zero()) {
    finish();
    return;
  }
  state_.pairing = true;
  // The queue is shared and may outlive this object, which `finish` uses through `this`. Once
  // alive_ is gone the task does nothing, and the completion is not called.
  queue->after(scripted.delay, [alive = std::weak_ptr<bool>(alive_), finish] {
    if (alive.lock()) finish();
  });
}

void FakeViewerPort::handle(const std::string& url) {
  urls.push_back(url);
  if (!url.starts_with("tessaranth:")) return;
  state_.prefill = std::optional<std::string>(url);
  showConnect();
}

ViewerHost FakeViewerPort::host(const std::string& id, const std::string& name,
                                std::optional<std::string> os, std::optional<std::string> desktop,
                                std::optional<WallTime> lastLinked) {
  ViewerHost host;
  host.id = id;
  host.name = name;
  host.port = 52701;
  host.os = std::move(os);
  host.desktop = std::move(desktop);
  host.lastLinked = lastLinked;
  return host;
}

NearbyComputer FakeViewerPort::computer(const std::string& id, const std::string& name,
                                        HostSystem system) {
  NearbyComputer computer;
  computer.id = id;
  computer.name = name;
  computer.endpoint = DirectEndpoint::from("192.168.1.20", 52701);
  computer.system = std::move(system);
  return computer;
}

}  // namespace tessaranth::ui::testing
