/*
 * Brings a real host process and a fake phone to the point where the phone's screen is shared in a
 * window. The constructor prepares the environment, which has to be in place before show() starts
 * the process. show() then goes through process, port, command pipe, resumed session, ready state
 * and sharing, and returns a text at the first step that fails. Both quit() and the destructor
 * stop the phone's frames before they end the process.
 */
#include "support/phone_window_host.h"

#include <signal.h>
#include <stdlib.h>

#include <stdexcept>
#include <utility>

#include "wire/framed_connection.h"
#include "wire/json.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

// Members are initialised in the order of their declaration: rig comes first because the log and
// the pipe take their paths from its home, and it reads options.display before options is moved
// from. The watchdog takes its limit from the moved copy.
PhoneWindowHost::PhoneWindowHost(Options options)
    : rig(options.display),
      log(rig.home / "host.log"),
      commands(rig.home / "phone-cmds", log),
      options_(std::move(options)),
      watchdog_(options_.watchdog) {
  // Thrown before the environment is touched, since the destructor does not run for an object
  // whose constructor threw.
  if (!options_.executable) throw std::invalid_argument("PhoneWindowHost needs the executable");
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  ::setenv("TESSARANTH_PHONE_CMDS", (rig.home / "phone-cmds").c_str(), 1);
  // A developer's home (TESSARANTH_HOME) runs without windows unless one is asked for.
  ::setenv("TESSARANTH_SHOW_WINDOW", "900x700", 1);
  // Values set in the shell that runs the tests would otherwise carry over into the host.
  for (const char* name :
       {"TESSARANTH_PHONE_CODECS", "TESSARANTH_PHONE_MAX_SIDE", "TESSARANTH_OPEN_PHONE",
        "TESSARANTH_NO_INPUT", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"}) {
    ::unsetenv(name);
  }
}

PhoneWindowHost::~PhoneWindowHost() {
  // There is no phone when show() was not called or failed before the link was made.
  if (phone) phone->stopStreaming();
  host_.reset();  // stopped by its PID
  for (const char* name :
       {"TESSARANTH_PHONE_CMDS", "TESSARANTH_VERBOSE", "TESSARANTH_SHOW_WINDOW"}) {
    ::unsetenv(name);
  }
}

std::variant<std::uint32_t, std::string> PhoneWindowHost::show() {
  auto started = rig.startHost(options_.executable, log.path());
  if (!started) return std::string("the host did not start");
  host_.emplace(std::move(*started));
  watchdog_.watch(host_->pid());
  const int fd = connectWhenListening(rig.port);
  if (fd < 0) return "the host never listened on port " + std::to_string(rig.port);
  if (!commands.waitUntilOpen(10s)) return std::string("the host made no phone command pipe");
  FakePhone::Script script;
  script.streams = options_.streams;
  phone =
      FakePhone::make(FramedConnection::make(fd, phoneQueue_), phoneQueue_, script, options_.clip);
  phone->resume(rig.device.key, rig.hostId, rig.deviceId);
  // Waiting for closed as well lets a refused resume end the wait at once instead of after 10 s;
  // the check below tells the two apart.
  if (!phone->peer().waitFor([](const TestPeer::State& s) { return s.established || s.closed; },
                             10s)) {
    return std::string("the phone's resume did not finish");
  }
  if (!phone->peer().state().established) {
    return "the phone's resume failed: " + phone->peer().state().error.value_or("closed");
  }
  phone->introduce("Test Phone");
  phone->keepAlive();
  // The host takes a phone's state only once its link is the live one: said again until then.
  if (!commands.stateUntil("ready", 10s, [&] {
        phone->report(JsonValue{{"supported", true}, {"name", "Test Phone"}, {"control", true}});
      })) {
    return std::string("the phone never became ready");
  }
  if (options_.beforeSharing) options_.beforeSharing();
  // A phone that starts by itself reports its sharing unasked, so no "show" is sent to the pipe.
  if (options_.startsItself) {
    phone->report(JsonValue{{"sharing", true}, {"startsItself", true}});
  } else if (!commands.command("show")) {
    return std::string("the phone command pipe has no reader");
  }
  // Frames go only while the phone shares: started now, they follow its answer to "show".
  if (options_.streams) phone->stream(options_.frameInterval);
  const auto number = commands.stateUntil("sharing", 10s);
  if (!number) return std::string("the phone never shared");
  // Zero means that sharing was reached without a window, so it must not be returned as a window
  // number.
  if (*number == 0) return std::string("the host made no phone window");
  return static_cast<std::uint32_t>(*number);
}

std::optional<int> PhoneWindowHost::quit() {
  if (!host_) return std::nullopt;
  if (phone) phone->stopStreaming();
  return host_->terminateWith(SIGTERM, 10s);
}

}  // namespace tessaranth::test
