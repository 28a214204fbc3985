#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/x_window_frame.h"
#include "support/host_log.h"
#include "support/phone_frame_line.h"

namespace tessaranth::test {

// The real program's phone command pipe (TESSARANTH_PHONE_CMDS) as a test drives it: it writes
// command lines into the FIFO and reads the answers in the program's log. Used from the test's
// thread; every wait is bounded.
class PhoneCommandPipe {
 public:
  PhoneCommandPipe(std::filesystem::path pipe, HostLog& log) : pipe_(std::move(pipe)), log_(log) {}

  // Whether the program made its FIFO within `timeout`.
  bool waitUntilOpen(std::chrono::milliseconds timeout) const;
  // Writes one line; false when the FIFO has no reader.
  bool command(const std::string& line) const;
  // Says "state" every second (running `before` first, when given) until the state line names
  // `screen` ("ready", "sharing", ...): the window's number then, or nothing after `timeout`.
  std::optional<std::uint64_t> stateUntil(const std::string& screen,
                                          std::chrono::milliseconds timeout,
                                          const std::function<void()>& before = {});
  // Says "frame" every 0.3 s until two answers in a row agree, their window size is the one
  // `area` gives (the window has settled after a morph) and `wanted` holds for them (when
  // given): that frame, or nothing after `timeout`.
  std::optional<PhoneFrameLine> settledFrame(
      const std::function<std::optional<XWindowFrame>()>& area, std::chrono::milliseconds timeout,
      const std::function<bool(const PhoneFrameLine&)>& wanted = {});

 private:
  std::filesystem::path pipe_;
  HostLog& log_;
};

}  // namespace tessaranth::test
