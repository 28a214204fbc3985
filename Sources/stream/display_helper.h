#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "platform/event_fd.h"
#include "stream/display_platform.h"
#include "stream/virtual_display_backend.h"

namespace tessaranth {

// A virtual display exists exactly as long as a helper process holds it: the same executable
// started with "--display-helper", the serial number, the size in millimetres and the offered
// sizes in points. The child creates the display, reports "READY <id>" and obeys "MODE <w> <h>"
// and "QUIT" on its standard input; it removes the display on QUIT, at end of input (the host
// ended or died) and on the terminate signal. The host side starts it and speaks the protocol.
namespace DisplayHelper {

inline constexpr std::string_view kFlag = "--display-helper";
// Test-only: selects the scripted backend (virtual_display_backend.h) instead of RandR.
inline constexpr const char* kFakeVariable = "TESSARANTH_DISPLAY_HELPER_FAKE";

// --- Child side -------------------------------------------------------------------------------

struct Arguments {
  std::uint32_t serial = 0;
  Size millimeters;
  std::vector<Size> sizes;
  bool operator==(const Arguments&) const = default;
};
enum class ArgumentError { usage, sizes };

// Reads the arguments after the first "--display-helper": serial, millimetre width and height,
// then sizes "<w>x<h>" (split at every "x", empty pieces dropped; exactly two decimal numbers
// make a size, other arguments are ignored).
std::variant<Arguments, ArgumentError> parseArguments(const std::vector<std::string>& arguments);

// One line of the child's input.
struct Command {
  enum class Kind { none, mode, quit };
  Kind kind = Kind::none;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Command&) const = default;
};
// "MODE <w> <h>" (exactly three blank-separated pieces, decimal numbers), "QUIT" followed by
// anything; every other line is none and gets no answer.
Command parseCommand(std::string_view line);

// The child's whole life over the given descriptors; returns the exit status (0 after QUIT, end
// of input or the terminate signal; 2 usage or sizes, 3 create, 4 apply).
int serve(const std::vector<std::string>& arguments, VirtualDisplayBackend& backend, int input,
          int output);

// The process entry's mode: picks the backend (RandR, or the scripted one under kFakeVariable),
// serves on standard input and output, and ends the process.
[[noreturn]] void run(const std::vector<std::string>& arguments);

// --- Host side --------------------------------------------------------------------------------

// The child's arguments after the executable, sizes truncated to whole points.
std::vector<std::string> commandLine(std::uint32_t serial, const std::vector<Size>& sizes,
                                     Size millimeters);

// Collects the lines a child writes, on its own thread; next() waits for one. Thread-safe.
class LineReader {
 public:
  explicit LineReader(int fd);  // takes ownership of the read end
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The oldest unread line, or nothing when none arrives within `timeout`.
  std::optional<std::string> next(Duration timeout);
  // Forgets every line not yet taken.
  void drop();

 private:
  void loop();

  int fd_;
  EventFd stop_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::string buffer_;
  std::deque<std::string> lines_;
  std::thread thread_;
};

struct LaunchOptions {
  std::string executable = "/proc/self/exe";
  std::vector<std::string> extraEnvironment;  // "NAME=value" added for the child (tests)
  Duration readyTimeout = seconds(5.0);
  Duration modeTimeout = seconds(4.0);
  Duration quitGrace = seconds(1.0);
};

// One running helper. Used on the display controller's queue; select() blocks it.
class Handle final : public VirtualDisplay {
 public:
  ~Handle() override;

  DisplayId id() const override { return id_; }
  const std::vector<Size>& sizes() const override { return sizes_; }
  Size current() const { return current_; }
  bool running() override;
  bool select(Size points) override;
  void terminate() override;
  bool waitForExit(Duration timeout) override;
  // The child's exit status once it has ended by itself (not by a signal).
  std::optional<int> exitStatus();

  struct Child;

 private:
  friend std::unique_ptr<Handle> launch(std::uint32_t, const std::vector<Size>&, Size,
                                        const LaunchOptions&);
  Handle() = default;

  DisplayId id_ = 0;
  std::vector<Size> sizes_;
  Size current_;
  std::shared_ptr<Child> child_;
  int input_ = -1;
  std::unique_ptr<LineReader> reader_;
  Duration modeTimeout_{};
  Duration quitGrace_{};
  std::thread terminator_;
};

// Starts a helper and waits for READY; nothing (with a log line) when no display could be had.
std::unique_ptr<Handle> launch(std::uint32_t serial, const std::vector<Size>& sizes,
                               Size millimeters, const LaunchOptions& options = {});

}  // namespace DisplayHelper
}  // namespace tessaranth
