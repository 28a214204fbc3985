/*
 * Feeds the process reader folders of stat files and exe links and checks what each pass reports:
 * the process count, the top lists and the reader's own process. CPU shares come from the
 * difference between two passes, so a reader needs one pass as a baseline before a "cpu" list
 * appears. Between passes the tests rewrite or remove process folders to act out work done, reused
 * PIDs and exits. The last test makes two passes over the real /proc.
 */
#include "stats/process_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// A stat line with the fields the pass reads: utime, stime, starttime and rss (pages).
std::string statLine(int pid, const std::string& comm, std::uint64_t utime, std::uint64_t stime,
                     std::uint64_t start, std::uint64_t rss) {
  // utime and stime land in fields 14 and 15, starttime in 22 and rss in 24, counted from 1; the
  // zeros between them keep those places.
  return std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) +
         " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 1000 " +
         std::to_string(rss) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

struct ProcFixture {
  test::TempFolder proc;
  // All ticks go in as utime. Calling this again for the same PID replaces its line and link.
  void process(int pid, const std::string& comm, std::uint64_t ticks, std::uint64_t start,
               std::uint64_t rss, const char* exe = nullptr) {
    proc.write(std::to_string(pid) + "/stat", statLine(pid, comm, ticks, 0, start, rss));
    const fs::path link = proc / (std::to_string(pid) + "/exe");
    std::error_code ignored;
    // create_symlink fails on an existing path, so an old link goes first; on the first call there
    // is none, and that error is ignored.
    fs::remove(link, ignored);
    if (exe) fs::create_symlink(exe, link);
  }
  void vanish(int pid) { fs::remove_all(proc / std::to_string(pid)); }
};

TEST(ProcessReader, PassesNameReusedPidsVanishedProcessesAndSelf) {
  ProcFixture f;
  f.process(10, "alpha-comm", 100, 5, 10, "/usr/bin/alpha");
  f.process(20, "old", 0, 6, 30);
  f.process(30, "gone", 50, 7, 20, "/opt/gone (deleted)");
  ProcessReader reader(ProcFolder(f.proc.path()),
                       {.self = 10, .ticksPerSecond = 100, .pageSize = 4096});

  // The memory list runs from largest to smallest: 30, 20, then 10 pages. Names come from the exe
  // link without its folder or " (deleted)", and from comm where there is no link, as for "old".
  const ProcessPass first = reader.pass(0);
  EXPECT_EQ(first.count, 3);
  EXPECT_FALSE(first.top.contains("cpu"));
  ASSERT_EQ(first.top["memory"].size(), 3u);
  EXPECT_EQ(first.top["memory"][0]["pid"], 20);
  EXPECT_EQ(first.top["memory"][0]["name"], "old");
  EXPECT_EQ(first.top["memory"][0]["memory"], 30 * 4096);
  EXPECT_EQ(first.top["memory"][1]["name"], "gone");
  ASSERT_TRUE(first.me);
  EXPECT_EQ(*first.me, JsonValue({{"cpu", 0}, {"memory", 10 * 4096}}));

  // Over 2 s: alpha used 1 s (50 %); pid 20 is a new process with a name that is not UTF-8.
  f.process(10, "alpha-comm", 200, 5, 10, "/usr/bin/alpha");
  // The start time changes from 6 to 99, which tells the new process from the old one with the
  // same PID. Its 400 ticks are not set against the old 0, so it shows 0 %.
  f.process(20, "new\xff", 400, 99, 1);
  f.vanish(30);
  const ProcessPass second = reader.pass(2.0);
  EXPECT_EQ(second.count, 2);
  ASSERT_EQ(second.top["cpu"].size(), 2u);
  EXPECT_EQ(second.top["cpu"][0]["pid"], 10);
  EXPECT_EQ(second.top["cpu"][0]["name"], "alpha");
  EXPECT_EQ(second.top["cpu"][0]["cpu"], 50);
  EXPECT_EQ(second.top["cpu"][1]["pid"], 20);
  EXPECT_EQ(second.top["cpu"][1]["cpu"], 0);
  EXPECT_EQ(second.top["cpu"][1]["name"], "new\xEF\xBF\xBD");
  EXPECT_EQ((*second.me)["cpu"], 50);

  // A process whose times went back shows 0 %.
  f.process(10, "alpha-comm", 150, 5, 10, "/usr/bin/alpha");
  EXPECT_EQ((*reader.pass(1.0).me)["cpu"], 0);
}

TEST(ProcessReader, ANameFallsBackToThePid) {
  ProcFixture f;
  f.process(7, "", 0, 1, 1);
  // PID 1 is not in this folder, so the pass has no entry for the reader's own process.
  ProcessReader reader(ProcFolder(f.proc.path()), {.self = 1});
  const ProcessPass pass = reader.pass(0);
  EXPECT_EQ(pass.top["memory"][0]["name"], "pid 7");
  EXPECT_FALSE(pass.me);
}

TEST(ProcessReader, EmptyListingGivesNothing) {
  test::TempFolder empty;
  ProcessReader reader(ProcFolder(empty.path()), {});
  const ProcessPass pass = reader.pass(1.0);
  EXPECT_EQ(pass.count, 0);
  // Without processes even the "memory" list is left out, not given as an empty array.
  EXPECT_EQ(pass.top, JsonValue::object());
}

TEST(ProcessReader, RealPassFindsSelfAndNearlyEveryProcess) {
  ProcessReader reader;
  // Sets the baseline; without it the next pass would have no "cpu" list.
  reader.pass(0);
  const ProcessPass pass = reader.pass(0.5);
  std::int64_t entries = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++entries;
  }
  // Processes start and end between the pass and this listing, so the two counts may differ a
  // little.
  EXPECT_NEAR(static_cast<double>(pass.count), static_cast<double>(entries), 20);
  ASSERT_TRUE(pass.me);
  EXPECT_GT((*pass.me)["memory"].get<std::int64_t>(), 0);
  EXPECT_TRUE(pass.top.contains("cpu"));
}

}  // namespace
}  // namespace tessaranth
