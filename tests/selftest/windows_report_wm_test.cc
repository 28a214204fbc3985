// The windows group's report line against openbox, which offers desktops and focus.

#include <gtest/gtest.h>

#include "selftest/windows_self_test.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

TEST(WindowsReportWmTest, UnderAWindowManagerDesktopsAreReadableAndFocusAvailable) {
  const WindowsSelfTest::WindowServer server = WindowsSelfTest::windowServer(testWmDisplay());
  EXPECT_EQ(server, (WindowsSelfTest::WindowServer{true, true}));
  EXPECT_EQ(WindowsSelfTest::reportLine(server),
            "selftest: window server Spaces readable, window focus available");
}

}  // namespace
}  // namespace tessaranth::test
