#include "support/test_display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessaranth::test {
namespace {

std::string fixtureFolder() {
  const char* folder = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  if (folder == nullptr || *folder == '\0') {
    throw std::runtime_error(
        "TESSARANTH_TEST_XVFB_DIR is not set: run X tests through ctest, whose fixture 'xvfb' "
        "starts the test display (or set it to a folder written by scripts/test-xvfb.sh start)");
  }
  return folder;
}

}  // namespace

std::string testDisplay() {
  auto folder = fixtureFolder();
  std::ifstream file(folder + "/display");
  std::string display;
  if (!file || !std::getline(file, display) || display.empty() || display[0] != ':') {
    throw std::runtime_error("no test display in " + folder +
                             "/display: the Xvfb fixture did not start (see xvfb.log there)");
  }
  return display;
}

XInputLock::XInputLock() : XInputLock("input.lock") {}

XInputLock::XInputLock(const char* name) {
  auto path = fixtureFolder() + "/" + name;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
    }
  }
}

XInputLock::~XInputLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tessaranth::test
