#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessaranth::test {

// A loopback-only Avahi daemon on a private system bus, in a network namespace of its own
// (scripts/test-avahi.sh): the ctest fixture's shared one, or one a test starts for itself when it
// restarts the daemon. While the object lives, DBUS_SYSTEM_BUS_ADDRESS points at its bus (the
// previous value comes back afterwards), so Avahi clients and avahi-browse find it. libdbus reads
// that address once per process: one test per process (as ctest runs them) for each bus.
class TestAvahi {
 public:
  // The fixture's daemon (the folder "avahi" beside the X fixture's folder).
  static TestAvahi fixture();
  // A daemon of the test's own in a fresh folder, stopped with the object. Without `daemon` only
  // its bus runs until restartDaemon() starts the daemon.
  static TestAvahi own(bool daemon = true);
  // Two machines joined by a virtual cable, each with its bus and daemon: this process and its
  // browses use the first; publishOnOtherMachine() the second.
  static TestAvahi pair();
  ~TestAvahi();
  TestAvahi(TestAvahi&& other) noexcept;
  TestAvahi& operator=(TestAvahi&&) = delete;
  TestAvahi(const TestAvahi&) = delete;

  // Why the daemon is not there (not root, programs missing, fixture not run); nothing when it
  // runs. Tests skip with this reason.
  const std::optional<std::string>& unavailable() const { return unavailable_; }

  // Stops the daemon (when one runs) and starts it again on the same bus (own daemons only).
  bool restartDaemon();

  // One resolved record of a service type as avahi-browse reports it ("=" lines of -rtp):
  // instance name, port and TXT entries ("key=value", quotes removed).
  struct Record {
    std::string name;
    std::string host;
    std::string address;
    int port = 0;
    std::vector<std::string> txt;
  };
  std::vector<Record> browse(const std::string& type) const;
  // An avahi-publish on the other machine of a pair, running until the process is dropped.
  std::optional<ChildProcess> publishOnOtherMachine(const std::string& name,
                                                    const std::string& type, int port) const;
  // Browses until a record named `name` shows up, for up to `timeout`.
  std::optional<Record> waitFor(const std::string& type, const std::string& name,
                                std::chrono::seconds timeout = std::chrono::seconds(10)) const;

 private:
  TestAvahi() = default;
  void useBus();

  static TestAvahi started(const std::string& action);

  std::string directory_;
  bool owned_ = false;
  std::optional<std::string> unavailable_;
  std::optional<std::string> previousAddress_;
  bool addressSet_ = false;
};

}  // namespace tessaranth::test
