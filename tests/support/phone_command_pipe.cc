/*
 * Drives the program through its FIFO and reads what it answers in its log. A question is repeated
 * until a fitting answer comes or the deadline passes, since a command may find no reader or its
 * answer may come late. The deadline is checked between rounds, so a wait for an answer can run
 * past it by about the one second that a log wait may take.
 */
#include "support/phone_command_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

namespace tessaranth::test {

using namespace std::chrono_literals;

bool PhoneCommandPipe::waitUntilOpen(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    struct stat info {};
    // Looked at before the clock, so a zero timeout still gets one look; an ordinary file of that
    // name does not count.
    if (::stat(pipe_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool PhoneCommandPipe::command(const std::string& line) const {
  // Non-blocking: a FIFO without a reader fails at once instead of waiting for one.
  const int writer = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  const std::string text = line + "\n";
  const bool whole = ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(writer);
  return whole;
}

std::optional<std::uint64_t> PhoneCommandPipe::stateUntil(const std::string& screen,
                                                          std::chrono::milliseconds timeout,
                                                          const std::function<void()>& before) {
  const std::string marker = "phone screen: " + screen + " window ";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (before) before();
    command("state");
    const auto line = log_.waitForLine(
        [&](const std::string& l) { return l.find(marker) != std::string::npos; }, 1s);
    // The number follows the marker: "phone screen: ready window 42" gives 42, and stoull() stops
    // at the first non-digit.
    if (line) return std::stoull(line->substr(line->find(marker) + marker.size()));
  }
  return std::nullopt;
}

std::optional<PhoneFrameLine> PhoneCommandPipe::settledFrame(
    const std::function<std::optional<XWindowFrame>()>& area, std::chrono::milliseconds timeout,
    const std::function<bool(const PhoneFrameLine&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<PhoneFrameLine> last;
  while (std::chrono::steady_clock::now() < deadline) {
    command("frame");
    const auto line = log_.waitForLine(
        [](const std::string& l) { return PhoneFrameLine::parse(l).has_value(); }, 1s);
    if (!line) continue;
    const auto frame = PhoneFrameLine::parse(*line);
    const auto now = area();
    // With window widths 300, 320, 320 in a row, the third answer is the first that can succeed,
    // as it repeats the one before.
    const bool same = last && last->windowWidth == frame->windowWidth &&
                      last->windowHeight == frame->windowHeight &&
                      last->screenWidth == frame->screenWidth &&
                      last->screenHeight == frame->screenHeight;
    // Width and height may each be off by less than one; an empty area() counts as not settled.
    const bool fits = now && std::abs(now->width - frame->windowWidth) < 1 &&
                      std::abs(now->height - frame->windowHeight) < 1;
    if (same && fits && (!wanted || wanted(*frame))) return frame;
    last = frame;
    std::this_thread::sleep_for(300ms);
  }
  return std::nullopt;
}

}  // namespace tessaranth::test
