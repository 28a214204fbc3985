#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/serial_queue.h"
#include "support/child_process.h"
#include "support/fake_phone.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/phone_command_pipe.h"
#include "support/process_watchdog.h"
#include "support/video_clip.h"

namespace tessaranth::test {

// The real program with its windows and phone command pipe on one of the private X servers, and a
// paired FakePhone over loopback that can share its screen: what the phone window's tests and its
// benchmark start from. show() brings the window up step by step, each step bounded; the program
// writes its output to a file (log), and the watchdog kills it by its PID should the user of this
// object hang past the limit. Sets the environment the program reads while it lives. Used from
// the test's thread.
class PhoneWindowHost {
 public:
  struct Options {
    HostProcessRig::Display display = HostProcessRig::Display::xvfbWm;
    const char* executable = nullptr;
    // What the phone shares; its pictures are the clip's.
    std::shared_ptr<const VideoClip> clip;
    // Streams from the start of sharing; otherwise the window shows its placeholder until the
    // caller sends the configuration and frames.
    bool streams = true;
    std::chrono::milliseconds frameInterval = std::chrono::milliseconds(100);
    // The phone starts sharing by itself instead of being asked to ("show").
    bool startsItself = false;
    // Runs once the program and the phone are ready, just before the sharing starts.
    std::function<void()> beforeSharing;
    std::chrono::seconds watchdog = std::chrono::seconds(50);
  };

  explicit PhoneWindowHost(Options options);
  ~PhoneWindowHost();
  PhoneWindowHost(const PhoneWindowHost&) = delete;
  PhoneWindowHost& operator=(const PhoneWindowHost&) = delete;

  // Starts the program, links the phone, makes it ready and says "show": the phone window's
  // number once the phone shares, or what failed.
  std::variant<std::uint32_t, std::string> show();
  // SIGTERM and the wait for the program's end (at most 10 s): its wait status, or nothing.
  std::optional<int> quit();

  HostProcessRig rig;
  HostLog log;
  PhoneCommandPipe commands;
  std::shared_ptr<FakePhone> phone;

 private:
  Options options_;
  ProcessWatchdog watchdog_;
  std::shared_ptr<SerialQueue> phoneQueue_ = SerialQueue::make("test.phone");
  std::optional<ChildProcess> host_;
};

}  // namespace tessaranth::test
