/*
 * Checks the lines of text made from the status items that a watcher lists on the bus, and that
 * there are none without a watcher or a connection.
 */
#include "platform/menu_extras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_desktop_services.h"
#include "support/private_system_bus.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

TEST(MenuExtrasTest, ListsTheWatchersItemsWithDashesForMissingValues) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.running());
  FakeDesktopServices services(bus.address(), "watcher");
  ASSERT_TRUE(services.running());
  auto lines = menuExtras(SystemBus::open());
  // The bus hands out unique names at run time, so the first address is matched by a pattern. The
  // second item has a fixed address.
  EXPECT_THAT(lines,
              ElementsAre(MatchesRegex("nm-applet: :1\\.[0-9]+/StatusNotifierItem · Network"),
                          "-: :1.9999/StatusNotifierItem · -"));
}

TEST(MenuExtrasTest, NothingWithoutAWatcherOrBus) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.running());
  EXPECT_THAT(menuExtras(SystemBus::open()), IsEmpty());
  EXPECT_THAT(menuExtras(nullptr), IsEmpty());
}

}  // namespace
}  // namespace tessaranth::test
