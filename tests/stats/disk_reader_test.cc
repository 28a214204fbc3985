/*
 * Checks the disk section: size, free space and label of a volume, and read and write rates summed
 * over whole disks. A fixture builds small proc, sys and dev trees in a temporary folder, and each
 * test rewrites the counters between reads of one reader. The caller passes the seconds since the
 * last sample for the rates, while a manual clock decides when the cached volume figures and disk
 * list are old.
 */
#include "stats/disk_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// One diskstats line. Sectors read are the sixth field and sectors written the tenth, in units of
// 512 bytes; the other numbers are filler.
std::string diskLine(const std::string& name, std::uint64_t read, std::uint64_t written) {
  return "8 0 " + name + " 1 0 " + std::to_string(read) + " 1 1 0 " + std::to_string(written) +
         " 1 0 1 1\n";
}

struct DiskFixture {
  test::TempFolder root;
  // A device entry marks a whole disk; the partition and the virtual devices below have none. The
  // links point to nothing, so the entry itself must count, not its target.
  DiskFixture() {
    for (const char* disk : {"sda", "nvme0n1"}) {
      fs::create_directories(root / ("sys/block/" + std::string(disk)));
      fs::create_symlink("../../devices/x", root / ("sys/block/" + std::string(disk) + "/device"));
    }
    for (const char* other : {"sda1", "loop0", "zram0", "dm-0", "md0"}) {
      fs::create_directories(root / ("sys/block/" + std::string(other)));
    }
    // The label is found in steps: mountinfo names /dev/sda2 as the source of the root mount, and
    // the link in by-label that leads to that node carries the name, with a space written as \x20.
    root.write("dev/sda2", "");
    fs::create_directories(root / "dev/disk/by-label");
    fs::create_symlink("../../sda2", root / "dev/disk/by-label/My\\x20Disk");
    root.write("proc/self/mountinfo", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
  }
  // Reads vary on one disk and writes on the other, so the expected rates need the sum over both.
  void counters(std::uint64_t sdaRead, std::uint64_t nvmeWritten) {
    root.write("proc/diskstats", diskLine("sda", sdaRead, 0) + diskLine("sda1", 999, 999) +
                                     diskLine("loop0", 999, 999) + diskLine("zram0", 999, 999) +
                                     diskLine("dm-0", 999, 999) + diskLine("md0", 999, 999) +
                                     diskLine("nvme0n1", 0, nvmeWritten));
  }
  // The volume is the temporary folder itself, so its size comes from the real file system and
  // tests can only ask that it is above 0.
  DiskReader::Roots roots() const {
    return {root / "proc", root / "sys", root / "dev", root.path()};
  }
};

// Read sectors grow from 100 to 300 in 2 seconds: 200 * 512 / 2 = 51200 bytes a second.
TEST(DiskReader, WholeDisksOnlyAndRatesFromTheSecondSample) {
  DiskFixture f;
  auto clock = std::make_shared<test::ManualClock>();
  DiskReader reader(f.roots(), clock);
  f.counters(100, 200);
  const auto first = reader.read(0);
  ASSERT_TRUE(first);
  EXPECT_GT((*first)["total"].get<std::int64_t>(), 0);
  EXPECT_TRUE(first->contains("free"));
  EXPECT_EQ((*first)["name"], "My Disk");
  EXPECT_FALSE(first->contains("read"));

  f.counters(300, 600);
  const auto second = reader.read(2.0);
  EXPECT_EQ((*second)["read"], 200 * 512 / 2);
  EXPECT_EQ((*second)["write"], 400 * 512 / 2);

  // A counter that drops (a disk went away) gives 0, never a huge rate.
  f.counters(10, 600);
  const auto third = reader.read(1.0);
  EXPECT_EQ((*third)["read"], 0);
  EXPECT_EQ((*third)["write"], 0);
}

// The volume's figures are read again only once older than 60 s and the list of whole disks once
// older than 30 s: a new label, or a disk plugged in, shows in the sample after that age.
TEST(DiskReader, TheVolumeAndTheDiskListAreReadAgainOnlyOnceOld) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Duration age;
    const char* label;
    bool newDiskCounted;
  };
  // Both limits are exclusive: at exactly 30 s or 60 s the cached value still serves, one
  // millisecond later it does not.
  const Case cases[] = {
      {"disk list at 30 s", std::chrono::seconds(30), "My Disk", false},
      {"disk list past 30 s", milliseconds(30001), "My Disk", true},
      {"volume at 60 s", std::chrono::seconds(60), "My Disk", true},
      {"volume past 60 s", milliseconds(60001), "Other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiskFixture f;
    auto clock = std::make_shared<test::ManualClock>();
    DiskReader reader(f.roots(), clock);
    f.counters(100, 200);
    ASSERT_TRUE(reader.read(0));

    fs::remove(f.root / "dev/disk/by-label/My\\x20Disk");
    fs::create_symlink("../../sda2", f.root / "dev/disk/by-label/Other");
    fs::create_directories(f.root / "sys/block/sdb");
    fs::create_symlink("../../devices/y", f.root / "sys/block/sdb/device");
    // The old disks keep their counts, so any rate comes from sdb. Once it is listed, the read sum
    // goes from 100 to 1100 sectors.
    f.root.write("proc/diskstats",
                 diskLine("sda", 100, 0) + diskLine("nvme0n1", 0, 200) + diskLine("sdb", 1000, 0));
    // Only the clock ages the caches. The 1.0 passed to read is the interval for the rates,
    // whatever the age.
    clock->advance(c.age);
    const auto object = reader.read(1.0);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["name"], c.label);
    EXPECT_EQ((*object)["read"], c.newDiskCounted ? 1000 * 512 : 0);
  }
}

// A volume without a label leaves the name out, while a volume that does not exist yields no
// section at all.
TEST(DiskReader, NoLabelAndNoVolume) {
  DiskFixture f;
  fs::remove(f.root / "dev/disk/by-label/My\\x20Disk");
  auto clock = std::make_shared<test::ManualClock>();
  const auto object = DiskReader(f.roots(), clock).read(0);
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->contains("name"));

  auto roots = f.roots();
  roots.volume = f.root / "missing";
  EXPECT_FALSE(DiskReader(roots, clock).read(0));
}

TEST(DiskReader, RealRootHasASize) {
  DiskReader reader;
  const auto object = reader.read(0);
  ASSERT_TRUE(object);
  EXPECT_GT((*object)["total"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace tessaranth
