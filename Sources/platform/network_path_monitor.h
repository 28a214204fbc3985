#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaranth {

// What the machine's network offers at one moment: "satisfied" when at least one interface other
// than loopback is up and carries an address that reaches beyond its own link.
struct NetworkPath {
  enum class Status { satisfied, unsatisfied };

  Status status = Status::unsatisfied;
  // The usable interfaces by name, sorted; empty exactly when unsatisfied.
  std::vector<std::string> interfaces;

  // "satisfied" or "unsatisfied".
  static const char* statusName(Status status);
  // The status, "|", then the interface names joined with ",": equal signatures mean that nothing
  // changed that a connection would care about.
  std::string signature() const;

  bool operator==(const NetworkPath&) const = default;
};

// Watches the network path. After start() it reports the current path once, then every change,
// on a thread of its own; the owner hops to its queue. Destroying the monitor stops it: no report
// runs after the destructor returns (unless the destructor runs inside a report).
class NetworkPathMonitor {
 public:
  using Handler = std::function<void(const NetworkPath&)>;

  virtual ~NetworkPathMonitor() = default;

  // Called once. A monitor that cannot watch (no netlink) reports nothing.
  virtual void start(Handler onPath) = 0;

  // The real monitor: rtnetlink link and address notifications.
  static std::unique_ptr<NetworkPathMonitor> system();
};

}  // namespace tessaranth
