/*
 * Checks on the plain server that X11Displays, the connection's monitor list and describe() agree
 * about the single output: its id is the monitor's, and its identity comes from its EDID and name.
 */
#include "platform/x11_displays.h"

#include <gtest/gtest.h>

#include "stream/display_identity.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

TEST(X11DisplaysTest, TheTestServersOneOutputFollowsTheIdentityRule) {
  std::shared_ptr<XConnection> connection = testConnection();
  X11Displays displays(connection);
  auto outputs = displays.outputs();
  ASSERT_EQ(outputs.size(), 1u);
  const auto& output = outputs.front();
  EXPECT_FALSE(output.name.empty());
  EXPECT_EQ(output.x, 0);
  EXPECT_EQ(output.y, 0);
  EXPECT_EQ(output.width, connection->screenWidth());
  EXPECT_EQ(output.height, connection->screenHeight());

  // The same id that the monitor list (and so input and capture) uses.
  auto monitors = connection->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(output.id, monitors.front().id);

  auto described = describe({output.id}, outputs);
  ASSERT_EQ(described.size(), 1u);
  const auto& display = described.front();
  EXPECT_EQ(display.uuid, displayUuid(output.edid, output.name));
  // The EDID may carry no monitor name; the output's own name then stands in, so the check holds
  // whichever the server offers.
  EXPECT_EQ(display.name, output.edidName.empty() ? output.name : output.edidName);
  EXPECT_TRUE(display.main);
  EXPECT_FALSE(display.builtin);
  EXPECT_EQ(display.pixelWidth, connection->screenWidth());
}

}  // namespace
}  // namespace tessaranth::test
