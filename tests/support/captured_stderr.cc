/*
 * Points file descriptor 2 at an unlinked temporary file from construction to destruction, and
 * reads that file back on request.
 */
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tessaranth::test {

CapturedStderr::CapturedStderr() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stderr-XXXXXX").string();
  file_ = ::mkstemp(pattern.data());
  if (file_ < 0) throw std::runtime_error("cannot make a file for standard error");
  ::unlink(pattern.c_str());
  // Text still buffered goes to the old standard error, before the descriptor changes.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    ::close(file_);
    if (saved_ >= 0) ::close(saved_);
    throw std::runtime_error("cannot redirect standard error");
  }
}

CapturedStderr::~CapturedStderr() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string CapturedStderr::text() const {
  std::fflush(stderr);
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    // pread leaves the file offset alone. Descriptor 2 is a duplicate of file_ and shares its
    // offset, so a plain read or a seek here would move the place where the next write lands.
    const ssize_t read = ::pread(file_, buffer, sizeof buffer, at);
    if (read <= 0) break;
    text.append(buffer, static_cast<std::size_t>(read));
    at += read;
  }
  return text;
}

}  // namespace tessaranth::test
