/*
 * Reads the log file anew on every pass and offers its whole lines in order to the caller's
 * condition, keeping the place reached between calls. A file that does not exist yet reads as
 * empty.
 */
#include "support/host_log.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace tessaranth::test {

std::optional<std::string> HostLog::waitForLine(
    const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string all = text();
    while (read_ < all.size()) {
      const std::size_t end = all.find('\n', read_);
      if (end == std::string::npos) break;  // a line still being written
      std::string line = all.substr(read_, end - read_);
      read_ = end + 1;
      if (wanted(line)) return line;
    }
    // Checked after a pass, so even a zero timeout reads the file once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string HostLog::text() const {
  std::ifstream file(path_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace tessaranth::test
