#include "support/test_sound_server.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tessaranth::test {

void useTestSoundServer() {
  const char* xvfb = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  if (!xvfb) throw std::runtime_error("TESSARANTH_TEST_XVFB_DIR is not set (run under ctest)");
  const auto dir = std::filesystem::path(xvfb).parent_path() / "pulse";
  if (!std::filesystem::exists(dir / "pid"))
    throw std::runtime_error("the pulse fixture is not running in " + dir.string());
  setenv("XDG_RUNTIME_DIR", (dir / "xdg").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  unsetenv("PULSE_SERVER");
}

}  // namespace tessaranth::test
