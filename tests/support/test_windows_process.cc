/*
 * Drives a helper window program as a child process through a line protocol: commands go out one
 * per line, and replies and events come back on the same stream. Because a reply can arrive behind
 * unrelated lines, the calls that wait for one park what they skip in `unread_`, in arrival order.
 * `nextWindow` and `waitForLine` look there before reading from the process; `spawnChild` and
 * `drag` read only fresh lines.
 */
#include "support/test_windows_process.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace tessaranth::test {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> arguments(const std::string& program, const std::string& display,
                                   const std::vector<std::string>& commands) {
  std::vector<std::string> argv{program, "--display", display};
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

}  // namespace

TestWindowsProcess::TestWindowsProcess(const std::string& program, const std::string& display,
                                       const std::vector<std::string>& commands)
    : process_(ChildProcess::spawn(arguments(program, display, commands))) {
  if (!process_) throw std::runtime_error("cannot start the helper window program " + program);
}

std::uint32_t TestWindowsProcess::newWindow(const std::string& attributes) {
  command("new " + attributes);
  return nextWindow();
}

std::uint32_t TestWindowsProcess::nextWindow() {
  constexpr std::string_view kPrefix = "window ";
  auto isWindow = [&](const std::string& line) { return line.starts_with(kPrefix); };
  // Searches from the front, so the oldest parked window is handed out first, and erases just that
  // line so the others stay for later calls.
  auto found = std::find_if(unread_.begin(), unread_.end(), isWindow);
  std::string line;
  if (found != unread_.end()) {
    line = *found;
    unread_.erase(found);
  } else {
    // The program itself answers within 10 s of a "new", managed or not.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Past the deadline `left` is negative; clamping to zero makes this a last read with no wait
      // rather than passing a negative timeout.
      auto next = process_->readLine(std::max(left, 0ms));
      if (!next) throw std::runtime_error("the helper window program reported no window");
      if (isWindow(*next)) {
        line = *next;
        break;
      }
      unread_.push_back(*next);
    }
  }
  // "window 4194307" loses its 7-character prefix and yields 4194307; text that doesn't start with
  // a number makes `std::stoul` throw.
  return static_cast<std::uint32_t>(std::stoul(line.substr(kPrefix.size())));
}

pid_t TestWindowsProcess::spawnChild(const std::string& folder, const std::string& program,
                                     const std::vector<std::string>& arguments) {
  // Fields are joined by single spaces without quoting, so a space inside an argument looks the
  // same as a separator.
  std::string line = "spawn " + folder + " " + program;
  for (const auto& argument : arguments) line += " " + argument;
  command(line);
  constexpr std::string_view kPrefix = "child ";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto next = process_->readLine(std::max(left, 0ms));
    if (!next) throw std::runtime_error("the helper window program started no child: " + line);
    if (next->starts_with(kPrefix)) {
      return static_cast<pid_t>(std::stol(next->substr(kPrefix.size())));
    }
    // Window lines that arrive before the child's pid must survive for a later `nextWindow`.
    unread_.push_back(*next);
  }
}

bool TestWindowsProcess::drag(const std::string& file, int x, int y) {
  command("drag " + file + " " + std::to_string(x) + " " + std::to_string(y));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto next = process_->readLine(std::max(left, 0ms));
    if (!next) throw std::runtime_error("the helper window program gave no verdict on a drag");
    // Only these two exact lines end the wait; a refusal is a normal false result, while silence
    // throws.
    if (*next == "dropped" || *next == "refused") return *next == "dropped";
    unread_.push_back(*next);
  }
}

void TestWindowsProcess::command(const std::string& line) {
  if (!process_->writeLine(line)) {
    throw std::runtime_error("the helper window program has ended; it did not take: " + line);
  }
}

// Consumes every line up to and including the match, parked ones first, and drops those that
// differ. Window lines passed over here are gone for `nextWindow`, so fetch needed ids first. A
// timeout returns false instead of throwing.
bool TestWindowsProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  while (!unread_.empty()) {
    const bool match = unread_.front() == line;
    unread_.pop_front();
    if (match) return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With a zero timeout, only the parked lines are checked.
    if (left <= 0ms) return false;
    auto next = process_->readLine(left);
    if (!next) return false;
    if (*next == line) return true;
  }
}

}  // namespace tessaranth::test
