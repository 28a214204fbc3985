#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaranth::test {

// The file that the real program writes its output and log lines to (HostProcessRig::startHost
// with a log path), read as it grows: a test waits for the line it expects, and shows the whole
// text when it fails. Used from the test's thread.
class HostLog {
 public:
  explicit HostLog(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // The first whole line after those already read for which `wanted` holds, read within
  // `timeout`; nothing after it (the lines on the way count as read).
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& wanted,
                                         std::chrono::milliseconds timeout);
  // Everything the file holds now.
  std::string text() const;

 private:
  std::filesystem::path path_;
  std::size_t read_ = 0;  // bytes of whole lines already read
};

}  // namespace tessaranth::test
