// The main of the test folders that use Qt: one offscreen QApplication for the whole run, with
// the bundled faces registered, as the program registers them before its first window.
//
// The platform is passed as an argument, not through QT_QPA_PLATFORM, so that programs a test
// starts still get the normal platform.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QThreadPool>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "support/test_display.h"
#include "ui/vem.h"

namespace {

// Qt warns without a private runtime folder; a fresh 0700 one per run keeps runs apart.
std::string makeRuntimeFolder() {
  std::string pattern = "/tmp/tessaranth-ui-test-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  chmod(pattern.c_str(), 0700);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);

  const std::string runtime = makeRuntimeFolder();
  if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  std::vector<char*> qtArgs(argv, argv + argc);
  std::string platformFlag = "-platform";
  std::string platform = "offscreen";
#ifdef TESSARANTH_UI_TEST_ON_WM
  // Tests that map real windows of their own: xcb on the window-manager display. Without the
  // fixture (ctest listing the tests) offscreen, and each test fails saying what is missing.
  try {
    const std::string display = tessaranth::test::testWmDisplay();
    setenv("DISPLAY", display.c_str(), 1);
    platform = "xcb";
    // Qt's xcb side looks for a session bus; with none set libdbus would start one through the
    // display and keep its connection past the end (a leak to the checker). These tests need none.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  } catch (const std::exception&) {
  }
#endif
  qtArgs.insert(qtArgs.begin() + 1, {platformFlag.data(), platform.data()});
  int qtArgc = static_cast<int>(qtArgs.size());
  qtArgs.push_back(nullptr);
  QApplication app(qtArgc, qtArgs.data());
  tessaranth::ui::Vem::registerBundledFonts();

  const int result = RUN_ALL_TESTS();
  // Qt's image conversions and scaling run on the global thread pool. Its threads, ended only as
  // the program's statics go, can still be leaving as the leak checker looks, and each one's
  // thread data (152 bytes) is then reported as lost: end them here, well before.
  QThreadPool::globalInstance()->waitForDone();
  if (!runtime.empty()) rmdir(runtime.c_str());
  return result;
}
