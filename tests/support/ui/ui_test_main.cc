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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARANTH_LEAK_CHECK 1
#endif
#endif
#if !defined(TESSARANTH_LEAK_CHECK) && defined(__SANITIZE_ADDRESS__)
#define TESSARANTH_LEAK_CHECK 1
#endif
#if TESSARANTH_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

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
  int result = 0;
  {
    QApplication app(qtArgc, qtArgs.data());
    tessaranth::ui::Vem::registerBundledFonts();
    result = RUN_ALL_TESTS();
    // Qt paints large areas on its global thread pool: its threads end here, not among the
    // statics.
    QThreadPool::globalInstance()->waitForDone();
  }
  if (!runtime.empty()) rmdir(runtime.c_str());
#if TESSARANTH_LEAK_CHECK
  // Qt's own threads (its D-Bus connection manager's, for one) end only as the program's statics
  // go, and one still leaving as the end-of-process leak check looks has its thread data (152
  // bytes, allocated inside Qt) reported as lost. The check runs now instead, with the
  // application gone and those threads still running; the one at exit is then skipped.
  __lsan_do_leak_check();
#endif
  return result;
}
