// The desktop requests on the test server, which has no DPMS (as Xvfb and a few real servers):
// a request the server cannot do is refused before it is sent, and a failed request never leaves
// the control without a connection for the next.
#include "platform/x_desktop_control.h"

#include <gtest/gtest.h>
#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/test_display.h"

namespace tessaranth::test {
namespace {

// X key symbols (keysymdef.h).
constexpr std::uint32_t kXkW = 0x77;
constexpr std::uint32_t kXkTab = 0xff09;

TEST(XDesktopControlTest, SleepDisplayWithoutDpmsIsRefusedAndEveryLaterRequestWorks) {
  auto connection = testConnection();
  ASSERT_FALSE(connection->has(XExtension::dpms)) << "the test server is meant to lack DPMS";
  XDesktopControl control(std::move(connection), nullptr);
  const std::optional<XKeycode> w = control.keycodeFor(kXkW);
  const std::optional<XKeycode> tab = control.keycodeFor(kXkTab);
  ASSERT_TRUE(w && tab);

  EXPECT_FALSE(control.canSwitchDisplayOff());
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(control.displayOff());

  EXPECT_EQ(control.keycodeFor(kXkW), w);
  EXPECT_EQ(control.keycodeFor(kXkTab), tab);
  // A client message to the root window goes out as before (no window manager acts on it here).
  EXPECT_TRUE(control.toggleShowingDesktop());
  EXPECT_TRUE(control.toggleShowingDesktop());
}

// libxcb ends a whole connection for some failures of one request (here an extension request to
// a server without the extension, sent on the control's connection from outside): the next request
// goes out on a new connection to the same display.
TEST(XDesktopControlTest, ABrokenConnectionIsReplacedForTheNextRequest) {
  auto connection = testConnection();
  xcb_connection_t* raw = connection->raw();
  XDesktopControl control(std::move(connection), nullptr);
  const std::optional<XKeycode> w = control.keycodeFor(kXkW);
  ASSERT_TRUE(w);

  std::free(xcb_dpms_capable_reply(raw, xcb_dpms_capable(raw), nullptr));
  ASSERT_NE(xcb_connection_has_error(raw), 0);

  EXPECT_EQ(control.keycodeFor(kXkW), w);
  EXPECT_TRUE(control.toggleShowingDesktop());
  EXPECT_TRUE(control.toggleShowingDesktop());
}

}  // namespace
}  // namespace tessaranth::test
