#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessaranth::test {

// A D-Bus system bus of the test's own: a dbus-daemon with a permissive policy listening on a
// socket in a fresh temporary folder, and DBUS_SYSTEM_BUS_ADDRESS pointing at it for the life of
// the object (the previous value is restored afterwards). The daemon is stopped by its PID. Made
// with BusKind::session it stands for the user's session bus instead, through
// DBUS_SESSION_BUS_ADDRESS.
enum class BusKind { system, session };

class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(BusKind kind = BusKind::system);
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // False when the daemon could not start (the reason went to the test's failure output).
  bool running() const { return daemon_.has_value(); }
  const std::string& address() const { return address_; }
  const std::string& directory() const { return directory_; }

 private:
  const char* variable_;
  std::string directory_;
  std::string address_;
  std::optional<std::string> previousAddress_;
  std::optional<ChildProcess> daemon_;
};

// A stand-in for systemd-logind on a PrivateSystemBus ("fake_login1.py", run with the system's
// /usr/bin/python3, which has the D-Bus modules). It owns org.freedesktop.login1 and follows
// commands sent one per line; each is acknowledged once done.
class FakeLogin1 {
 public:
  explicit FakeLogin1(const PrivateSystemBus& bus);

  // False when the fake could not start or own its name.
  bool running() const { return process_.has_value(); }

  // Signals from org.freedesktop.login1. Each returns once the bus has taken the signal, so a
  // client receives the signals of successive calls in order.
  bool prepareForSleep(bool start);
  bool prepareForShutdown(bool start);
  // Emits the same signal from a connection that does not own org.freedesktop.login1.
  bool forgedPrepareForSleep(bool start);
  // Sets a Manager property that Properties.Get answers: `type` is a D-Bus basic type code
  // ("b", "s", "u", "i", "t", "x", "d"), `value` its text ("true", "42", ...).
  bool setProperty(const std::string& name, const std::string& type, const std::string& value);
  // The same for the session object at /org/freedesktop/login1/session/auto.
  bool setSessionProperty(const std::string& name, const std::string& type,
                          const std::string& value);
  // Sends one command and waits for "ok".
  bool command(const std::string& line);
  // Sends a question ("inhibitors", "locks") and returns the text after "ok "; nothing on
  // failure.
  std::optional<std::string> query(const std::string& line);

 private:
  std::optional<ChildProcess> process_;
};

// A stand-in for the desktop on a private session bus ("fake_desktop.py"): a notification server
// (org.freedesktop.Notifications) and a file manager (org.freedesktop.FileManager1) that record
// their calls. Options are fake_desktop.py's ("--no-notifications", "--plain", ...).
class FakeDesktop {
 public:
  explicit FakeDesktop(const PrivateSystemBus& bus, const std::vector<std::string>& options = {});

  bool running() const { return process_.has_value(); }
  // Sends one command and returns its one-line answer (nothing when the fake did not answer).
  std::optional<std::string> command(const std::string& line);

 private:
  std::optional<ChildProcess> process_;
};

}  // namespace tessaranth::test
