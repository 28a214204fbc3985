// The viewer group's remote system, client information and relay cases on the real components.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

TEST(RemoteSystemChecksTest, TheRealComponentsPassEveryCaseInOrder) {
  RecordedChecks recorded;
  systems(recorded.check());
  info(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  EXPECT_EQ(recorded.labels(),
            (std::vector<std::string>{
                "systems: from HOST_INFO/TXT (a Mac says nothing)",
                "systems: a Linux menu offers only what the Linux host does",
                "systems: GNOME's names (Activities, Show Apps, Search, Workspaces)",
                "systems: a Mac keeps its names, sound and pointer",
                "systems: errors name the computer as it is",
                "CLIENT_INFO for a Linux computer",
                "relay URL accepted",
                "relay URL: only the phone endpoint of a wss relay",
                "presence URL",
            }));
}

TEST(RemoteSystemChecksTest, TheRelayCasesUseTheBuiltInBaseNotTheEnvironment) {
  // A relay named by the environment must not change what the cases check.
  ::setenv("TESSARANTH_RELAY", "not a relay address", 1);
  RecordedChecks recorded;
  info(recorded.check());
  ::unsetenv("TESSARANTH_RELAY");
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaranth::test
