// The snapshot mode of the real program: pictures without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnosticsui/snapshot_options.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using test::ChildProcess;

struct SnapshotRun {
  std::optional<int> status;
  std::vector<std::string> lines;
};

// The program with `arguments`, without a display, in a home of its own, run in `folder`.
SnapshotRun snapshot(const test::TempFolder& home, const std::filesystem::path& folder,
                     const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {
      "/usr/bin/env",       "-u", "DISPLAY",       "-u",
      "WAYLAND_DISPLAY",    "-C", folder.string(), "TESSARANTH_HOME=" + home.path().string(),
      TESSARANTH_EXECUTABLE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::optional<ChildProcess> child = ChildProcess::spawn(argv);
  SnapshotRun run;
  if (!child) {
    ADD_FAILURE() << "the program did not start";
    return run;
  }
  // Every state at once takes half a minute under the sanitizers on a quiet machine, many times
  // that on a busy one; the suite's own time-out is the longer bound.
  while (std::optional<std::string> line = child->readLine(std::chrono::minutes(20))) {
    run.lines.push_back(*line);
  }
  const std::optional<int> wait = child->waitForExit(std::chrono::seconds(60));
  if (wait && WIFEXITED(*wait)) run.status = WEXITSTATUS(*wait);
  return run;
}

std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// One run of every state takes minutes under the sanitizers; the runs that show the bytes do not
// change from run to run draw one state each (in process, every window state and phone frame is
// drawn twice alike too).
TEST(SnapshotProcessTest, AllStatesWriteFortyFiveFilesAndOneLine) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  // A relative folder, with a trailing slash, holding a stale picture that is replaced.
  work.write("pictures/all/pair-560.png", "stale");
  const SnapshotRun run = snapshot(home, work.path(), {"--snapshot", "pictures/all/", "--all"});
  const std::filesystem::path folder = work / "pictures/all";
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"snapshot: " + folder.string()});
  const std::map<std::string, std::string> files = filesIn(folder);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    names.push_back(name);
    EXPECT_GT(bytes.size(), 1000u) << name;
  }
  std::vector<std::string> expected = SnapshotOptions::allFileNames();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  const QImage old(QString::fromStdString((folder / "phone-old-app.png").string()));
  EXPECT_EQ(old.size(), QSize(1258, 1373));
  EXPECT_EQ(QImage(QString::fromStdString((folder / "pair-560.png").string())).width(), 1120);
  EXPECT_EQ(QImage(QString::fromStdString((folder / "linked-viewport.png").string())).size(),
            QSize(1200, 1560));
}

TEST(SnapshotProcessTest, ASecondRunWritesTheSameBytes) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  for (const std::string state : {"pair", "sharing", "connect", "changelog"}) {
    SCOPED_TRACE(state);
    const auto file = work / (state + ".png");
    std::string first;
    for (int round = 0; round < 2; ++round) {
      const SnapshotRun run =
          snapshot(home, work.path(), {"--snapshot", file.string(), "--state", state});
      ASSERT_EQ(run.status, 0);
      const std::map<std::string, std::string> files = filesIn(work.path());
      ASSERT_TRUE(files.contains(state + ".png"));
      if (round == 0) {
        first = files.at(state + ".png");
      } else {
        EXPECT_TRUE(files.at(state + ".png") == first);
      }
    }
  }
}

TEST(SnapshotProcessTest, OneStateGoesToOneFileAndAMissingFolderToNone) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  struct Case {
    std::vector<std::string> arguments;
    std::string file;
    int width;  // 0: no file
  };
  const std::vector<Case> cases = {
      {{"--snapshot", "out.png"}, "out.png", 1200},
      {{"--size", "760x300", "--snapshot", "sized.png", "--state", "linked"}, "sized.png", 1520},
      {{"--snapshot", "connect.png", "--state", "connect", "--size", "800x600"},
       "connect.png",
       1040},
      {{"--snapshot", "missing/out.png"}, "missing/out.png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const SnapshotRun run = snapshot(home, work.path(), c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.lines.empty());
    const auto file = work / c.file;
    if (!c.width) {
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).width(), c.width);
  }
  EXPECT_EQ(QImage(QString::fromStdString((work / "sized.png").string())).height(), 600);
}

}  // namespace
}  // namespace tessaranth
