#pragma once

#include <string>

namespace tessaranth::test {

// Standard error of the whole process, every thread's, written to a file of its own for the life
// of the object and put back afterwards. text() is what has been written so far, so a test can
// wait for a line another thread logs without a moment in which a line escapes the capture.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const;

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace tessaranth::test
