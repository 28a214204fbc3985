#include "viewer/host_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "viewer/computer_kind.h"

namespace tessaranth {
namespace {

struct ReadCase {
  const char* name;
  std::optional<std::string> os;
  std::optional<std::string> desktop;
  HostSystem expected;
  const char* noun;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class HostSystemReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HostSystemReadTest, ReadsWhatTheHostSent) {
  const HostSystem system = HostSystem::from(GetParam().os, GetParam().desktop);
  EXPECT_EQ(system, GetParam().expected);
  EXPECT_EQ(HostSystem::noun(system), GetParam().noun);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, HostSystemReadTest,
    ::testing::Values(ReadCase{"linuxGnome", "Linux", "GNOME", HostSystem::gnome(), "computer"},
                      ReadCase{"linuxNoDesktop", "linux", std::nullopt,
                               HostSystem{HostSystem::OS::linux, std::nullopt}, "computer"},
                      ReadCase{"linuxKde", "LINUX", "KDE", HostSystem{HostSystem::OS::linux, "kde"},
                               "computer"},
                      // A Mac sends neither string; a desktop alone or another system means a Mac.
                      ReadCase{"nothing", std::nullopt, std::nullopt, HostSystem::mac(), "Mac"},
                      ReadCase{"desktopOnly", std::nullopt, "gnome", HostSystem::mac(), "Mac"},
                      ReadCase{"otherSystem", "windows", "explorer", HostSystem::mac(), "Mac"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostSystemTest, AnUnknownSystemIsAComputer) {
  EXPECT_EQ(HostSystem::noun(std::nullopt), "computer");
}

TEST(HostSystemTest, EqualityTellsAnAbsentDesktopFromGnome) {
  EXPECT_NE(HostSystem::from("linux", std::nullopt), HostSystem::gnome());
  EXPECT_EQ(HostSystem::from("linux", "gnome"), HostSystem::gnome());
}

TEST(ComputerKindTest, ReadsOnlyItsTwoRawValues) {
  EXPECT_EQ(computerKindFrom("mac"), ComputerKind::mac);
  EXPECT_EQ(computerKindFrom("linux"), ComputerKind::linux);
  EXPECT_EQ(computerKindFrom("Linux"), std::nullopt);
  EXPECT_EQ(computerKindFrom("phone"), std::nullopt);
  EXPECT_EQ(rawValue(ComputerKind::linux), "linux");
}

}  // namespace
}  // namespace tessaranth
