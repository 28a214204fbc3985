// The fixed part of the "mac" section from fixture folders and from this machine, and the main
// display's size on the test X server.

#include "stats/machine_description.h"

#include <gtest/gtest.h>

#include <string>

#include "host/temp_folder.h"
#include "stats/system_sampler.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

struct Fixture {
  std::string productName;  // empty: no file
  std::string cpuinfo;
  std::string etcOsRelease;  // empty: no file
  std::string usrOsRelease;
};

// Lays the texts out under three roots and hands them over in the order firmware folder, proc
// folder, system root. cpuinfo is written even when its text is empty, whereas the other files are
// then left out.
MachineDescription describe(const Fixture& fixture) {
  TempFolder root("machine");
  if (!fixture.productName.empty()) root.write("dmi/product_name", fixture.productName);
  root.write("proc/cpuinfo", fixture.cpuinfo);
  if (!fixture.etcOsRelease.empty()) root.write("system/etc/os-release", fixture.etcOsRelease);
  if (!fixture.usrOsRelease.empty()) {
    root.write("system/usr/lib/os-release", fixture.usrOsRelease);
  }
  return MachineDescription::read({root / "dmi", root / "proc", root / "system"});
}

TEST(MachineDescriptionTest, FromFixtureFolders) {
  const MachineDescription full =
      describe({"ThinkPad X1 Carbon Gen 11\n", "model name\t: Intel(R) Core(TM) i7-1365U\n",
                "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", ""});
  // The trailing newline is cut off, and the quotes around PRETTY_NAME below go too.
  EXPECT_EQ(full.model, "ThinkPad X1 Carbon Gen 11");
  EXPECT_EQ(full.modelName, "ThinkPad X1 Carbon Gen 11");
  EXPECT_EQ(full.chip, "Intel(R) Core(TM) i7-1365U");
  EXPECT_EQ(full.os, "Debian GNU/Linux 12 (bookworm)");

  // A blank firmware name, an ARM cpuinfo, only the vendor's os-release.
  const MachineDescription sparse =
      describe({"  \n", "processor\t: 0\nBogoMIPS\t: 48.00\n", "", "PRETTY_NAME='Fedora 40'\n"});
  // A name made only of blanks counts as none: model takes its fallback word while modelName stays
  // unset, which keeps a real name apart from the fallback.
  EXPECT_EQ(sparse.model, "computer");
  EXPECT_EQ(sparse.modelName, std::nullopt);
  // This cpuinfo has no "model name" line to take a chip from.
  EXPECT_EQ(sparse.chip, "Unknown");
  EXPECT_EQ(sparse.os, "Fedora 40");

  // No os-release at all, or one without a pretty name: os-release(5)'s own default.
  EXPECT_EQ(describe({"", "", "", ""}).os, "Linux");
  // The file under etc wins by existing, even without a PRETTY_NAME, so "Other" from usr/lib is
  // not used.
  EXPECT_EQ(describe({"", "", "NAME=Gentoo\n", "PRETTY_NAME=Other\n"}).os, "Linux");
}

TEST(MachineDescriptionTest, JsonLeavesOutWhatIsUnknownAndRepairsText) {
  MachineDescription description;
  // The byte FF cannot occur in UTF-8, so the JSON carries U+FFFD in its place, written below as
  // its bytes EF BF BD. The space after each escape also ends it, since a hex escape takes in
  // every hex digit that follows.
  description.chip = "Bad\xFF chip";
  EXPECT_EQ(description.json(),
            (JsonValue{{"model", "computer"}, {"chip", "Bad\xEF\xBF\xBD chip"}, {"os", "Linux"}}));
  description.modelName = "Box";
  description.model = "Box";
  description.build = "6.1.0-18-amd64";
  EXPECT_EQ(description.json()["modelName"], "Box");
  EXPECT_EQ(description.json()["build"], "6.1.0-18-amd64");
}

TEST(MachineDescriptionTest, ThisMachineIsWellFormed) {
  const MachineDescription& current = MachineDescription::current();
  EXPECT_EQ(&current, &MachineDescription::current()) << "read once";
  EXPECT_FALSE(current.os.empty());
  EXPECT_FALSE(current.chip.empty());
  ASSERT_TRUE(current.build);
  EXPECT_FALSE(current.build->empty());
  // A newline left over from reading the value would be caught here.
  EXPECT_EQ(current.build->find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(current.json()["os"], current.os);
  EXPECT_EQ(SystemSampler::modelName(), current.modelName);
}

TEST(MainDisplayTest, TheTestServersScreen) {
  // The expected size ties this test to a test server whose screen is 1920 by 1080.
  EXPECT_EQ(SystemSampler::mainDisplay(testDisplay()), (SystemSampler::PixelSize{1920, 1080}));
  EXPECT_EQ(SystemSampler::mainDisplay(":4094"), std::nullopt) << "no server there";
}

TEST(MainDisplayTest, ASampleShowsIt) {
  SystemSampler::Dependencies dependencies = SystemSampler::Dependencies::system();
  // Only the display source is replaced; the other dependencies stay those of the running system,
  // which is why the uptime below can only be checked against a lower bound.
  dependencies.display = [] { return SystemSampler::mainDisplay(testDisplay()); };
  SystemSampler sampler("Desk", std::move(dependencies));
  const JsonValue mac = sampler.sample()["mac"];
  EXPECT_EQ(mac["display"], (JsonValue{{"w", 1920}, {"h", 1080}}));
  EXPECT_EQ(mac["name"], "Desk");
  EXPECT_GE(mac["uptime"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace tessaranth::test
