// The readers of the machine's description files: cpuinfo's processor name, /proc/stat's boot
// time and os-release's system name, over texts and fixture folders.

#include <gtest/gtest.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "host/temp_folder.h"
#include "platform/machine_info.h"

namespace tessaranth::test {
namespace {

TEST(MachineFilesTest, CpuModelName) {
  struct Case {
    std::string cpuinfo;
    std::optional<std::string> expected;
  };
  // The key is the text before the first colon, compared whole: the Ryzen name keeps a colon of
  // its own, while "model names" and "model" do not match. Of several processors the first one
  // with a value wins. Blanks and a carriage return at the end are trimmed.
  const std::vector<Case> cases = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 CPU @ "
       "2.80GHz\nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: Other\n",
       "Intel(R) Core(TM) i7 CPU @ 2.80GHz"},
      {"model name : AMD Ryzen 9: 16 cores  \r\n", "AMD Ryzen 9: 16 cores"},
      {"model name\t:\nmodel name\t: Second\n", "Second"},  // a blank value is passed over
      {"processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", std::nullopt},  // ARM
      {"model names\t: Not this\nmodel\t\t: 158\n", std::nullopt},
      {"model name\t: No newline at the end", "No newline at the end"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cpuModelNameIn(c.cpuinfo), c.expected) << c.cpuinfo;
}

TEST(MachineFilesTest, BootTime) {
  struct Case {
    std::string stat;
    std::optional<std::int64_t> expected;
  };
  // The value must be a whole number, not negative and within 64 bits. 12abc, -5 and the long run
  // of nines therefore give nothing instead of a partial or wrapped number. Zero is valid, and
  // blanks around the number are ignored.
  const std::vector<Case> cases = {
      {"cpu  1 2 3 4\nintr 100 0 9\nctxt 5\nbtime 1700000000\nprocesses 12\n", 1700000000},
      {"btime 0\n", 0},
      {"btime 1700000000", 1700000000},
      {"btime  42 \n", 42},
      {"btime -5\n", std::nullopt},
      {"btime 12abc\n", std::nullopt},
      {"btime \n", std::nullopt},
      {"btime 99999999999999999999\n", std::nullopt},
      {"xbtime 5\nbtimes 6\n", std::nullopt},
      {"cpu 1 2 3\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bootTimeIn(c.stat), c.expected) << c.stat;
}

TEST(MachineFilesTest, AssignmentsOfAnyKey) {
  const std::string osRelease =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nID=debian\n";
  // Double quotes around a value are removed, and so are the single quotes further down.
  EXPECT_EQ(assignmentIn(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(assignmentIn(osRelease, "ID"), "debian");
  // Keys are compared whole, so VERSION does not match the VERSION_ID line.
  EXPECT_EQ(assignmentIn(osRelease, "VERSION"), std::nullopt);
  EXPECT_EQ(assignmentIn("PRETTY_NAME='Arch Linux'\n", "PRETTY_NAME"), "Arch Linux");
  // An empty assignment gives nothing rather than an empty string.
  EXPECT_EQ(assignmentIn("PRETTY_NAME=\n", "PRETTY_NAME"), std::nullopt);
  // The two keys share a prefix, and the host's name must come from the second.
  EXPECT_EQ(prettyHostNameIn("PRETTY_NAME=A\nPRETTY_HOSTNAME=B\n"), "B");
}

TEST(MachineFilesTest, OsPrettyNamePrefersEtc) {
  // Both files exist with different names, so the answer shows which one was read.
  TempFolder both("os-release");
  both.write("etc/os-release", "PRETTY_NAME=\"From etc\"\n");
  both.write("usr/lib/os-release", "PRETTY_NAME=\"From usr\"\n");
  EXPECT_EQ(osPrettyName(both.path()), "From etc");

  // Without a file in etc, the one in usr/lib is used.
  TempFolder usrOnly("os-release");
  usrOnly.write("usr/lib/os-release", "NAME=Fedora\nPRETTY_NAME=\"Fedora Linux 40\"\n");
  EXPECT_EQ(osPrettyName(usrOnly.path()), "Fedora Linux 40");

  // The file that is read decides, even without the value.
  TempFolder unnamed("os-release");
  unnamed.write("etc/os-release", "NAME=Linux\n");
  unnamed.write("usr/lib/os-release", "PRETTY_NAME=\"Not read\"\n");
  EXPECT_EQ(osPrettyName(unnamed.path()), std::nullopt);

  TempFolder empty("os-release");
  EXPECT_EQ(osPrettyName(empty.path()), std::nullopt);
}

TEST(MachineFilesTest, FilesUnderTheirRoot) {
  TempFolder proc("proc");
  // The folder is still empty here: a missing file gives nothing, just as a missing line does.
  EXPECT_EQ(cpuModelName(proc.path()), std::nullopt);
  EXPECT_EQ(bootTime(proc.path()), std::nullopt);
  proc.write("cpuinfo", "processor\t: 0\nmodel name\t: Fixture CPU\n");
  // The boot time line comes after the long interrupt line of a large machine.
  proc.write("stat", "cpu  1 2 3\nintr" + std::string(300000, ' ') + "\nbtime 1234\n");
  EXPECT_EQ(cpuModelName(proc.path()), "Fixture CPU");
  // The number is found only by reading past the 300000 padding bytes, so a reader with a small
  // fixed buffer would fail here.
  EXPECT_EQ(bootTime(proc.path()), 1234);
}

// The test cannot know the running machine's values, so it checks bounds: a boot after the epoch
// and not later than now. A blank or line break in the release would mean that it was not trimmed.
TEST(MachineFilesTest, ThisMachine) {
  const auto boot = bootTime();
  ASSERT_TRUE(boot);
  EXPECT_GT(*boot, 0);
  EXPECT_LE(*boot, static_cast<std::int64_t>(::time(nullptr)));
  const auto release = kernelRelease();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->find_first_of(" \n\t"), std::string::npos) << *release;
}

}  // namespace
}  // namespace tessaranth::test
