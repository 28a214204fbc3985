/*
 * Captures stderr while the work runs, then splits the text at newlines and keeps the lines where
 * both tag and prefix match.
 */
#include "support/logged_lines.h"

#include <gtest/gtest.h>

namespace tessaranth::test {

std::vector<std::string> loggedLines(const std::function<void()>& work, std::string_view prefix) {
  constexpr std::string_view kTag = "[host] ";
  ::testing::internal::CaptureStderr();
  work();
  const std::string text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a final newline `end` is npos; the count is then still large enough to reach the end
    // of the text.
    const std::string line = text.substr(start, end - start);
    if (line.rfind(kTag, 0) == 0 && line.compare(kTag.size(), prefix.size(), prefix) == 0) {
      lines.push_back(line.substr(kTag.size()));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace tessaranth::test
