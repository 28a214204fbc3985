#pragma once

#include <string>

namespace tessaranth::test {

// The private X server that the ctest fixture "xvfb" started, such as ":3", read from the file
// "display" in the folder named by TESSARANTH_TEST_XVFB_DIR. Throws std::runtime_error saying
// what is missing, which fails the test with that text: X tests never fall back to an inherited
// DISPLAY.
std::string testDisplay();

// Holds the test display's pointer and keyboard for the lifetime of the object. ctest runs test
// processes in parallel, and two tests posting input into one server would steal each other's
// pointer and focus; every test that posts input or reads the pointer takes this lock first.
// Blocks until the lock is free; throws like testDisplay() when the fixture is missing.
class XInputLock {
 public:
  XInputLock();
  // Another lock file in the fixture folder, for another shared resource of the server.
  explicit XInputLock(const char* name);
  ~XInputLock();
  XInputLock(const XInputLock&) = delete;
  XInputLock& operator=(const XInputLock&) = delete;

 private:
  int fd_ = -1;
};

// Holds the test display's CLIPBOARD selection: tests that own or read it take this first.
class XClipboardLock : public XInputLock {
 public:
  XClipboardLock() : XInputLock("clipboard.lock") {}
};

}  // namespace tessaranth::test
