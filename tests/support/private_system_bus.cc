#include "support/private_system_bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tessaranth::test {
namespace {

// Without the variable, the scripts are looked for beside this source file, at the path it was
// compiled from.
std::string supportFolder() {
  if (const char* source = std::getenv("TESSARANTH_SOURCE_DIR")) {
    return std::string(source) + "/tests/support";
  }
  return std::filesystem::path(__FILE__).parent_path().string();
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(BusKind kind)
    : variable_(kind == BusKind::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
  char pattern[] = "/tmp/tessaranth-bus-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern must be a writable array and holds the real
  // path afterwards.
  if (!::mkdtemp(pattern)) {
    ADD_FAILURE() << "cannot make a folder for the private bus";
    return;
  }
  directory_ = pattern;
  // The type also names the files: a system bus gets system.conf and the socket system_bus_socket
  // in the new folder.
  const std::string type = kind == BusKind::system ? "system" : "session";
  auto config = directory_ + "/" + type + ".conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)"
      << type << R"(</type>
  <listen>unix:path=)"
      << directory_ << "/" << type << R"(_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
  // Not forked, so that it stays our child and is reaped; it prints its address once listening.
  auto daemon = ChildProcess::spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork",
                                     "--nopidfile", "--print-address=1"});
  if (!daemon) {
    ADD_FAILURE() << "cannot start /usr/bin/dbus-daemon";
    return;
  }
  auto address = daemon->readLine();
  if (!address || address->empty()) {
    ADD_FAILURE() << "the private bus did not report its address";
    return;
  }
  address_ = *address;
  // Kept only once the address is known, so running() also means that address() is filled. On the
  // earlier returns the environment is still unchanged.
  daemon_.emplace(std::move(*daemon));
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  if (const char* previous = std::getenv(variable_)) previousAddress_ = previous;
  ::setenv(variable_, address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
  // The variable was changed only if the daemon was kept, so only then is it put back. One that
  // was not set before is removed rather than left empty.
  if (daemon_) {
    daemon_->stop();
    if (previousAddress_) {
      ::setenv(variable_, previousAddress_->c_str(), 1);
    } else {
      ::unsetenv(variable_);
    }
  }
  if (!directory_.empty()) {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

FakeLogin1::FakeLogin1(const PrivateSystemBus& bus) {
  if (!bus.running()) return;
  if (auto process = ChildProcess::spawnReady(
          {"/usr/bin/python3", supportFolder() + "/fake_login1.py", bus.address()},
          "the fake login1")) {
    process_.emplace(std::move(*process));
  }
}

std::optional<std::string> FakeLogin1::query(const std::string& line) {
  if (!process_ || !process_->writeLine(line)) return std::nullopt;
  auto answer = process_->readLine();
  // A bare "ok" is a successful but empty answer, distinct from nothing; "ok a b" gives "a b".
  if (answer == "ok") return std::string();
  if (!answer || !answer->starts_with("ok ")) {
    ADD_FAILURE() << "fake login1 answered \"" << answer.value_or("(nothing)") << "\" to \"" << line
                  << "\"";
    return std::nullopt;
  }
  return answer->substr(3);
}

bool FakeLogin1::command(const std::string& line) {
  if (!process_ || !process_->writeLine(line)) return false;
  auto answer = process_->readLine();
  // A missing answer compares unequal to "ok" and is reported as "(nothing)".
  if (answer != "ok") {
    ADD_FAILURE() << "fake login1 answered \"" << answer.value_or("(nothing)") << "\" to \"" << line
                  << "\"";
    return false;
  }
  return true;
}

// prepareForSleep(true) sends the line "PrepareForSleep true".
bool FakeLogin1::prepareForSleep(bool start) {
  return command(std::string("PrepareForSleep ") + (start ? "true" : "false"));
}

bool FakeLogin1::prepareForShutdown(bool start) {
  return command(std::string("PrepareForShutdown ") + (start ? "true" : "false"));
}

bool FakeLogin1::forgedPrepareForSleep(bool start) {
  return command(std::string("forge PrepareForSleep ") + (start ? "true" : "false"));
}

// The parts are joined by single spaces: name "IdleHint", type "b" and value "true" become "set
// IdleHint b true".
bool FakeLogin1::setProperty(const std::string& name, const std::string& type,
                             const std::string& value) {
  return command("set " + name + " " + type + " " + value);
}

bool FakeLogin1::setSessionProperty(const std::string& name, const std::string& type,
                                    const std::string& value) {
  return command("session-set " + name + " " + type + " " + value);
}

}  // namespace tessaranth::test

namespace tessaranth::test {

FakeDesktop::FakeDesktop(const PrivateSystemBus& bus, const std::vector<std::string>& options) {
  if (!bus.running()) return;
  std::vector<std::string> argv{"/usr/bin/python3", supportFolder() + "/fake_desktop.py",
                                bus.address()};
  // The options follow the bus address, which stays the script's first argument.
  argv.insert(argv.end(), options.begin(), options.end());
  if (auto process = ChildProcess::spawnReady(argv, "the fake desktop")) {
    process_.emplace(std::move(*process));
  }
}

// The answer is handed back as it came, with no test failure for an unexpected one; judging it is
// left to the caller.
std::optional<std::string> FakeDesktop::command(const std::string& line) {
  if (!process_ || !process_->writeLine(line)) return std::nullopt;
  return process_->readLine();
}

}  // namespace tessaranth::test
