/*
 * Finds the X servers that the ctest fixtures started and makes tests take turns on them. The
 * folder functions turn environment variables into fixture folders, displayIn() reads a server's
 * name from the file "display" there, and the lock classes hold a lock on a file in the same
 * folder. That lock works between processes and lasts as long as the object. A missing variable or
 * display file throws with a text that names the fixture to run.
 */
#include "support/test_display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <variant>

namespace tessaranth::test {
namespace {

std::string xvfbFolder() {
  const char* folder = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  const char* wm = std::getenv("TESSARANTH_TEST_WM_DIR");
  if ((folder == nullptr || *folder == '\0') && wm != nullptr && *wm != '\0') {
    // A wm test of the fixture "xvfb-pair": the plain server's folder is the sibling "xvfb".
    std::string pair = wm;
    const auto slash = pair.find_last_of('/');
    // "/b/xvfb-pair" gives "/b/xvfb". A value without a slash has no sibling to name and falls
    // through to the exception below.
    if (slash != std::string::npos) return pair.substr(0, slash) + "/xvfb";
  }
  if (folder == nullptr || *folder == '\0') {
    throw std::runtime_error(
        "TESSARANTH_TEST_XVFB_DIR is not set: run X tests through ctest, whose fixture 'xvfb' "
        "starts the test display (or set it to a folder written by scripts/test-xvfb.sh start)");
  }
  return folder;
}

std::string wmFolder() {
  const char* folder = std::getenv("TESSARANTH_TEST_WM_DIR");
  if (folder == nullptr || *folder == '\0') {
    throw std::runtime_error(
        "TESSARANTH_TEST_WM_DIR is not set: run window tests (*_wm_test.cc) through ctest, whose "
        "fixture 'xvfb-wm' starts the display with a window manager (or set it to a folder "
        "written by scripts/test-wm.sh start)");
  }
  return folder;
}

std::string xorgFolder() {
  return (std::filesystem::path(xvfbFolder()).parent_path() / "xorg-dummy").string();
}

std::string displayIn(const std::string& folder, const char* fixture) {
  std::ifstream file(folder + "/display");
  std::string display;
  // The name must start with ":", a local display such as ":3"; one with a host in front is
  // refused.
  if (!file || !std::getline(file, display) || display.empty() || display[0] != ':') {
    throw std::runtime_error("no test display in " + folder + "/display: the " + fixture +
                             " fixture did not start (see its logs there)");
  }
  return display;
}

// An open file holding an exclusive flock: the lock goes when the descriptor is closed.
int lockFile(const std::string& path) {
  // Without O_CLOEXEC a program started by the test would inherit the descriptor and could keep
  // the lock after the object is gone. Each open() also counts as a separate holder, so taking the
  // same lock twice in one thread waits forever.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal only interrupts the wait, so it is taken up again.
    if (errno != EINTR) {
      // Saved first, since close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
    }
  }
  return fd;
}

}  // namespace

std::string testDisplay() { return displayIn(xvfbFolder(), "Xvfb"); }

std::string testWmDisplay() { return displayIn(wmFolder(), "xvfb-wm"); }

std::string testXorgDisplay() { return displayIn(xorgFolder(), "xorg"); }

std::optional<std::string> xorgSkipReason() {
  std::ifstream file(xorgFolder() + "/skip");
  std::string reason;
  // A missing or wholly empty file means no reason was recorded; a file whose first line is blank
  // still means skip, with the sentence below.
  if (!file || !std::getline(file, reason)) return std::nullopt;
  return reason.empty() ? std::string("the xorg fixture recorded no reason") : reason;
}

XInputLock::XInputLock() : XInputLock("input.lock") {}

// Each name is a lock of its own, so a test holding the clipboard does not hold up one that holds
// the input.
XInputLock::XInputLock(const char* name) : fd_(lockFile(xvfbFolder() + "/" + name)) {}

XInputLock::~XInputLock() {
  if (fd_ >= 0) ::close(fd_);
}

XorgDisplayLock::XorgDisplayLock() : fd_(lockFile(xorgFolder() + "/randr.lock")) {}

XorgDisplayLock::~XorgDisplayLock() {
  if (fd_ >= 0) ::close(fd_);
}

WmDisplayLock::WmDisplayLock() : fd_(lockFile(wmFolder() + "/display.lock")) {}

WmDisplayLock::~WmDisplayLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<XConnection> testConnection() {
  auto opened = XConnection::open(testDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no X connection: " + failure->message());
  }
  // std::get gives a reference into the variant, and a unique_ptr cannot be copied, so it is moved
  // out.
  return std::move(std::get<std::unique_ptr<XConnection>>(opened));
}

}  // namespace tessaranth::test
