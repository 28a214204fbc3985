// The snapshot mode of the real program: pictures without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosticsui/snapshot_options.h"
#include "support/child_process.h"
#include "support/png_probe.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace tessaranth {
namespace {

using test::ChildProcess;

struct SnapshotRun {
  std::optional<int> status;
  std::vector<std::string> lines;
  std::vector<std::string> errors;  // standard error's lines
};

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program with `arguments`, without a display, run in `folder`, its standard error into
// `errors`; `environment` as env takes it ("-u NAME", "NAME=value"); `shell` runs first in the
// shell that starts it (limits, ignored signals).
std::optional<ChildProcess> start(const std::filesystem::path& folder,
                                  const std::vector<std::string>& environment,
                                  const std::vector<std::string>& arguments,
                                  const std::filesystem::path& errors,
                                  const std::string& shell = "") {
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "f=$1; shift; " + shell + " exec \"$@\" 2>\"$f\"",
                                   "sh",
                                   errors.string(),
                                   "/usr/bin/env",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "-C",
                                   folder.string()};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(TESSARANTH_EXECUTABLE);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::optional<ChildProcess> child = ChildProcess::spawn(argv);
  if (!child) ADD_FAILURE() << "the program did not start";
  return child;
}

SnapshotRun snapshot(const std::filesystem::path& folder,
                     const std::vector<std::string>& environment,
                     const std::vector<std::string>& arguments, const std::string& shell = "") {
  test::TempFolder stderrFolder("snapshot-stderr");
  const std::filesystem::path errors = stderrFolder / "stderr";
  std::optional<ChildProcess> child = start(folder, environment, arguments, errors, shell);
  SnapshotRun run;
  if (!child) return run;
  // Every state at once takes half a minute under the sanitizers on a quiet machine, many times
  // that on a busy one; the suite's own time-out is the longer bound.
  while (std::optional<std::string> line = child->readLine(std::chrono::minutes(20))) {
    run.lines.push_back(*line);
  }
  const std::optional<int> wait = child->waitForExit(std::chrono::seconds(60));
  if (wait && WIFEXITED(*wait)) run.status = WEXITSTATUS(*wait);
  run.errors = linesOf(errors);
  return run;
}

// In a home of its own.
SnapshotRun snapshot(const test::TempFolder& home, const std::filesystem::path& folder,
                     const std::vector<std::string>& arguments, const std::string& shell = "") {
  return snapshot(folder, {"TESSARANTH_HOME=" + home.path().string()}, arguments, shell);
}

// Every file and folder under `folder`, relative to it.
std::vector<std::string> treeOf(const std::filesystem::path& folder) {
  std::vector<std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    tree.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(tree.begin(), tree.end());
  return tree;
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
  EXPECT_EQ(run.errors, std::vector<std::string>{});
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

TEST(SnapshotProcessTest, OneStateGoesToOneFileAndAMissingFolderToNoneWithALineAndStatus1) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  struct Case {
    std::vector<std::string> arguments;
    std::string file;
    int width;  // 0: no file, a line naming it and the status 1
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
    EXPECT_TRUE(run.lines.empty());
    const auto file = work / c.file;
    if (!c.width) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.errors, std::vector<std::string>{"snapshot: could not write " + file.string() +
                                                     " (No such file or directory)"});
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, std::vector<std::string>{});
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).width(), c.width);
  }
  EXPECT_EQ(QImage(QString::fromStdString((work / "sized.png").string())).height(), 600);
}

// A home as a new user's: no support folder, no settings. The pictures of every kind of view (the
// viewer store's computers among them) leave it, and the temporary folder, as they were.
TEST(SnapshotProcessTest, AFreshHomeIsLeftAsItWasFound) {
  test::TempFolder home("snapshot-fresh-home");
  test::TempFolder work("snapshot-work");
  test::TempFolder tmp("snapshot-tmp");
  const std::vector<std::string> environment = {"-u",
                                                "TESSARANTH_HOME",
                                                "-u",
                                                "XDG_DATA_HOME",
                                                "-u",
                                                "XDG_CONFIG_HOME",
                                                "-u",
                                                "XDG_CACHE_HOME",
                                                "-u",
                                                "XDG_RUNTIME_DIR",
                                                "-u",
                                                "TESSARANTH_NAME",
                                                "HOME=" + home.path().string(),
                                                "TMPDIR=" + tmp.path().string()};
  for (const std::string state : {"setup", "viewer", "connect", "changelog", "linked"}) {
    SCOPED_TRACE(state);
    const SnapshotRun run =
        snapshot(work.path(), environment, {"--snapshot", state + ".png", "--state", state});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::filesystem::exists(work / (state + ".png")));
    EXPECT_EQ(treeOf(home.path()), std::vector<std::string>{});
    EXPECT_EQ(treeOf(tmp.path()), std::vector<std::string>{});
  }
}

// Whether `bytes` are a whole PNG: libpng decodes every row, and the file ends with its end
// chunk (libpng reads a picture cut inside that chunk without a word).
bool wholePng(const std::string& bytes) {
  static constexpr std::string_view kEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.ends_with(kEnd) &&
         test::PngProbe::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(SnapshotPictureCheckTest, AWholePngPassesAndOneCutAnywhereDoesNot) {
  const std::vector<std::uint8_t> png = test::PngProbe::solid(64, 48, {10, 20, 30, 255});
  const std::string whole(png.begin(), png.end());
  EXPECT_TRUE(wholePng(whole));
  for (const std::size_t cut : {std::size_t{1}, std::size_t{12}, whole.size() / 2, whole.size()}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(wholePng(whole.substr(0, whole.size() - cut)));
  }
}

// SIGINT, SIGTERM or SIGHUP (a closed terminal) while every state is drawn: the program ends by
// the signal and takes its runtime folder with it.
TEST(SnapshotProcessTest, ASignalDuringAllStatesLeavesNoRuntimeFolder) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempFolder home("snapshot-home");
    test::TempFolder work("snapshot-work");
    test::TempFolder tmp("snapshot-tmp");
    std::optional<ChildProcess> child = start(
        work.path(), {"TESSARANTH_HOME=" + home.path().string(), "TMPDIR=" + tmp.path().string()},
        {"--snapshot", "all", "--all"}, work / "stderr");
    ASSERT_TRUE(child);
    // The first picture is written once the runtime folder stands.
    ASSERT_TRUE(
        test::waitUntil([&] { return std::filesystem::exists(work / "all" / "setup-560.png"); },
                        std::chrono::minutes(5)));
    EXPECT_EQ(treeOf(tmp.path()).size(), 1u);
    const std::optional<int> status = child->terminateWith(signal, std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    EXPECT_EQ(treeOf(tmp.path()), std::vector<std::string>{});
    // The picture under way when the signal came is whole or not there.
    for (const auto& [name, bytes] : filesIn(work / "all")) {
      EXPECT_TRUE(name.ends_with(".png")) << name;
      EXPECT_TRUE(wholePng(bytes)) << name;
    }
  }
}

// Started with SIGINT ignored (as a shell starts a job in the background), or SIGHUP (as nohup
// starts a command), the command keeps it ignored: a Ctrl+C in the terminal or its closing does
// not end it, SIGTERM still does.
TEST(SnapshotProcessTest, AnInterruptOrHangupIgnoredAtStartStaysIgnored) {
  const struct {
    std::string name;  // as the shell's trap names it
    int signal;
  } cases[] = {{"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder home("snapshot-home");
    test::TempFolder work("snapshot-work");
    test::TempFolder tmp("snapshot-tmp");
    std::optional<ChildProcess> child = start(
        work.path(), {"TESSARANTH_HOME=" + home.path().string(), "TMPDIR=" + tmp.path().string()},
        {"--snapshot", "all", "--all"}, work / "stderr", "trap '' " + c.name + ";");
    ASSERT_TRUE(child);
    ASSERT_TRUE(
        test::waitUntil([&] { return std::filesystem::exists(work / "all" / "setup-560.png"); },
                        std::chrono::minutes(5)));
    ASSERT_EQ(::kill(child->pid(), c.signal), 0);
    // The next picture still comes.
    std::optional<int> ended;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          ended = child->waitForExit(std::chrono::milliseconds(1));
          return ended || std::filesystem::exists(work / "all" / "setup-760.png");
        },
        std::chrono::minutes(5)));
    ASSERT_FALSE(ended) << "ended by the signal: " << *ended;
    const std::optional<int> status = child->terminateWith(SIGTERM, std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_EQ(treeOf(tmp.path()), std::vector<std::string>{});
  }
}

// Files may not grow past 4 KiB, as on a full disk: the picture cannot be written whole. It is
// named as not written, and the picture that was there stays as it was.
TEST(SnapshotProcessTest, APictureThatCannotBeWrittenWholeLeavesTheOneBeforeIt) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  const std::string before = "the picture drawn before";
  work.write("x.png", before);
  const SnapshotRun run =
      snapshot(home, work.path(), {"--snapshot", "x.png"}, "ulimit -f 8; trap '' XFSZ;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, std::vector<std::string>{"snapshot: could not write " +
                                                 (work / "x.png").string() + " (File too large)"});
  EXPECT_EQ(treeOf(work.path()), std::vector<std::string>{"x.png"});
  const std::string now = filesIn(work.path())["x.png"];
  EXPECT_TRUE(now == before) << "x.png now holds " << now.size() << " other bytes";
}

// A folder that is a file: every picture is named on standard error and the status is 1, while
// standard output keeps its one line.
TEST(SnapshotProcessTest, AllStatesIntoAFileNameEveryPictureAndExit1) {
  test::TempFolder home("snapshot-home");
  test::TempFolder work("snapshot-work");
  work.write("taken", "a file");
  const SnapshotRun run = snapshot(home, work.path(), {"--snapshot", "taken", "--all"});
  const std::filesystem::path folder = work / "taken";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"snapshot: " + folder.string()});
  std::vector<std::string> expected = {"snapshot: could not make the folder " + folder.string() +
                                       " (Not a directory)"};
  for (const std::string& name : SnapshotOptions::allFileNames()) {
    expected.push_back("snapshot: could not write " + (folder / name).string() +
                       " (Not a directory)");
  }
  EXPECT_EQ(run.errors, expected);
}

}  // namespace
}  // namespace tessaranth
