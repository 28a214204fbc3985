#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/x_connection.h"

namespace tessaranth::test {

// The private X server that the ctest fixture "xvfb" started, such as ":3", read from the file
// "display" in the folder named by TESSARANTH_TEST_XVFB_DIR (for a wm test of the fixture
// "xvfb-pair", the folder "xvfb" beside TESSARANTH_TEST_WM_DIR's). Throws std::runtime_error saying
// what is missing, which fails the test with that text: X tests never fall back to an inherited
// DISPLAY.
std::string testDisplay();
// A new connection to testDisplay(); throws std::runtime_error with the X layer's sentence.
std::unique_ptr<XConnection> testConnection();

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

// The private X server with a window manager (openbox, 4 desktops) that the ctest fixture
// "xvfb-wm" started, read from the file "display" in the folder named by TESSARANTH_TEST_WM_DIR.
// Tests that map or recolour windows use it, never testDisplay(). Throws like testDisplay().
std::string testWmDisplay();

// The Xorg server with the dummy driver that the ctest fixture "streamx" started (RandR with real
// outputs, for two monitors), read from the folder "xorg-dummy" beside the Xvfb fixture's. It needs
// root: xorgSkipReason() says why it did not start, and tests skip with that reason. Throws like
// testDisplay() when neither a display nor a reason was recorded.
std::string testXorgDisplay();
std::optional<std::string> xorgSkipReason();

// Holds the Xorg dummy server's outputs and modes: tests that reshape its RandR arrangement keep
// one for their whole run, since ctest may run tests of two folders on it at once. Blocks until
// the lock is free; throws like testDisplay() when the fixture folders are unknown.
class XorgDisplayLock {
 public:
  XorgDisplayLock();
  ~XorgDisplayLock();
  XorgDisplayLock(const XorgDisplayLock&) = delete;
  XorgDisplayLock& operator=(const XorgDisplayLock&) = delete;

 private:
  int fd_ = -1;
};

// Holds the whole window-manager display: its windows, stacking, focus, desktops and input.
// Every test on it keeps one for its whole run (a member of its fixture), so the windows of two
// tests never meet. Blocks until the lock is free; throws like testWmDisplay() when the fixture
// is missing.
class WmDisplayLock {
 public:
  WmDisplayLock();
  ~WmDisplayLock();
  WmDisplayLock(const WmDisplayLock&) = delete;
  WmDisplayLock& operator=(const WmDisplayLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tessaranth::test
