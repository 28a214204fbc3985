// The debug command pipe: how bytes become commands, and a real FIFO read by its thread while
// writers come and go, lines arrive in pieces or too long, and the path holds something else.

#include "platform/command_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

// A pipe in a temporary folder, its commands and log lines collected on a main queue.
class CommandPipeTest : public ::testing::Test {
 protected:
  // `commands` needs no lock, since its callback runs on the main queue that the test itself
  // drives. Log lines can come from the reader's thread, so `log` is guarded by `mutex`.
  std::unique_ptr<CommandPipe> listen(const std::string& path) {
    return CommandPipe::listen(
        path, main, [this](const std::string& line) { commands.push_back(line); },
        [this](const std::string& line) {
          std::lock_guard guard(mutex);
          log.push_back(line);
        });
  }
  std::vector<std::string> logged() {
    std::lock_guard guard(mutex);
    return log;
  }
  // A writer that opens the pipe, writes and closes it.
  static void write(const std::string& path, const std::string& bytes) {
    // Without O_NONBLOCK, opening a FIFO that has no reader would hang the test; with it the open
    // fails at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::size_t at = 0;
    // A non-blocking write may take only part of the bytes, so the loop carries on from where the
    // last one stopped.
    while (at < bytes.size()) {
      const auto written = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (written < 0 && errno == EAGAIN) {
        // The reader empties the pipe on its own thread.
        ::usleep(1000);
        continue;
      }
      ASSERT_GT(written, 0);
      at += static_cast<std::size_t>(written);
    }
    ::close(fd);
  }
  // Gives up after 3000 rounds of 10 ms, about 30 seconds, without failing. The caller has to
  // check what arrived.
  void runUntil(std::size_t count) {
    for (int i = 0; i < 3000 && commands.size() < count; ++i) {
      main.runFor(std::chrono::milliseconds(10));
    }
  }

  // The pipes are locals of the test bodies, so they are gone before these members, which their
  // callbacks use.
  TempFolder folder;
  MainQueue main;
  std::vector<std::string> commands;
  std::mutex mutex;
  std::vector<std::string> log;
};

struct Split {
  std::vector<std::string> lines;
  int dropped = 0;
  std::size_t pending = 0;
};

// Feeds the pieces through a single `Lines`, so that what one piece leaves unfinished meets the
// next, as with separate reads from the pipe.
Split split(const std::vector<std::string>& writes) {
  Split result;
  CommandPipe::Lines lines;
  for (const auto& bytes : writes) {
    lines.append(
        bytes, [&](std::string line) { result.lines.push_back(std::move(line)); },
        [&] { ++result.dropped; });
    // Checked after each piece, not just at the end, so that growth in the middle of a long line
    // would show.
    EXPECT_LE(lines.pending(), CommandPipe::kLineMax);
  }
  result.pending = lines.pending();
  return result;
}

TEST_F(CommandPipeTest, BytesBecomeTrimmedCommandsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
  };
  // Trimming goes beyond ASCII: the no-break space, the ideographic space and the em space go too,
  // but a carriage return stays. Lines left empty give no command. Each of the bytes ff and fe
  // becomes its own replacement character (ef bf bd), while a character split over two writes is
  // joined before it is decoded.
  const std::vector<Case> cases = {
      {"a line in two pieces", {"sho", "w\n"}, {"show"}},
      {"three lines in one write", {"show\nstate\nlog\n"}, {"show", "state", "log"}},
      {"empty and blank lines", {"\n \t \n\xc2\xa0\xe3\x80\x80\nstop\n"}, {"stop"}},
      {"spaces at the ends, not inside",
       {" \t click  100\t200 \xe2\x80\x83\n"},
       {"click  100\t200"}},
      {"a carriage return stays", {"show\r\n"}, {"show\r"}},
      {"bytes that are not UTF-8", {"key \xff\xfe x\n"}, {"key \xef\xbf\xbd\xef\xbf\xbd x"}},
      {"a line without its line feed waits", {"show\nsta"}, {"show"}},
      {"a character cut between writes", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Split result = split(c.writes);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.dropped, 0);
  }
  EXPECT_EQ(split({"show\nsta"}).pending, 3u);
}

TEST_F(CommandPipeTest, ALineOverTheLimitIsDroppedOnceAndNothingGrowsPastIt) {
  const std::size_t limit = CommandPipe::kLineMax;
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
    int dropped;
  };
  const std::string longest(limit, 'a');
  // The limit does not count the line feed, so a line of exactly that length passes. In the third
  // case the two halves fill it, "b" goes over it, and the rest up to the line feed is skipped
  // without a second report.
  const std::vector<Case> cases = {
      {"exactly the limit", {longest + "\nnext\n"}, {longest, "next"}, 0},
      {"one byte over", {longest + "b\nnext\n"}, {"next"}, 1},
      {"over the limit across many writes",
       {std::string(limit / 2, 'a'), std::string(limit / 2, 'a'), "b", std::string(limit, 'c'),
        "\nnext\n"},
       {"next"},
       1},
      {"two long lines", {longest + "x\n" + longest + "y\nnext\n"}, {"next"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Split result = split(c.writes);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.dropped, c.dropped);
  }
}

TEST_F(CommandPipeTest, WritersComeAndGoAndEveryLineRunsOnTheQueueInOrder) {
  const std::string path = (folder / "phone-cmds").string();
  auto pipe = listen(path);
  ASSERT_TRUE(pipe);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(logged(), std::vector<std::string>{"phone debug: listening on " + path});

  // This writer closes after half a line. The reader has to keep "sh" across that end of file, so
  // that the next writer's "ow" completes it to "show".
  write(path, "sh");
  main.runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(commands.empty());  // half a line runs nothing
  write(path, "ow\nstate\n");
  // Twenty more writers, each opening and closing the pipe. With "show" and "state" that makes 22
  // commands, so index 21 is "log 19".
  for (int i = 0; i < 20; ++i) write(path, "log " + std::to_string(i) + "\n");
  runUntil(22);
  ASSERT_EQ(commands.size(), 22u);
  EXPECT_EQ(commands[0], "show");
  EXPECT_EQ(commands[1], "state");
  EXPECT_EQ(commands[21], "log 19");
}

TEST_F(CommandPipeTest, AnOversizedLineIsDroppedWithOneLogLine) {
  const std::string path = (folder / "phone-cmds").string();
  auto pipe = listen(path);
  ASSERT_TRUE(pipe);
  // More than a Linux pipe holds by default, so `write` has to wait for the reader to drain it on
  // the way.
  write(path, std::string(CommandPipe::kLineMax + 4000, 'x') + "\nafter\n");
  runUntil(1);
  EXPECT_EQ(commands, std::vector<std::string>{"after"});
  // The whole log is compared, so a second message about the same line would fail the test.
  EXPECT_EQ(logged(), (std::vector<std::string>{"phone debug: listening on " + path,
                                                "phone debug: dropped a line longer than 65536 "
                                                "bytes"}));
}

TEST_F(CommandPipeTest, WhatIsAtThePathDecidesWhetherAPipeIsMade) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    bool made;
    bool inMissingFolder = false;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, true},
      {"a regular file, replaced", [](const std::string& path) { std::ofstream(path) << "x"; },
       true},
      {"an earlier pipe, replaced", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
       true},
      {"a folder, left alone",
       [](const std::string& path) { std::filesystem::create_directory(path); }, false},
      {"a folder that does not exist", [](const std::string&) {}, false, true},
  };
  // A new name for each case, so that no case finds the FIFO of an earlier one at its path.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "cmds-" + std::to_string(n++);
    const std::string path =
        c.inMissingFolder ? (folder / "missing" / name).string() : (folder / name).string();
    c.prepare(path);
    {
      std::lock_guard guard(mutex);
      log.clear();
    }
    auto pipe = listen(path);
    EXPECT_EQ(pipe != nullptr, c.made);
    EXPECT_EQ(logged(),
              std::vector<std::string>{
                  (c.made ? "phone debug: listening on " : "phone debug: can't make ") + path});
    if (pipe) {
      write(path, "ping\n");
      // Removes the previous case's "ping", which would end `runUntil` at once. The new one cannot
      // be lost here, because commands are added only while the main queue runs.
      commands.clear();
      runUntil(1);
      EXPECT_EQ(commands, std::vector<std::string>{"ping"});
    }
  }
}

TEST_F(CommandPipeTest, DestroyingThePipeStopsItsReaderAndLeavesTheFifo) {
  const std::string path = (folder / "phone-cmds").string();
  auto pipe = listen(path);
  ASSERT_TRUE(pipe);
  write(path, "one\n");
  runUntil(1);
  // Once this returns the reader must be finished: the failing open below depends on nobody
  // holding the read end.
  pipe.reset();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // No reader any more: with nobody holding the pipe, a writer cannot even open it.
  EXPECT_LT(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
  EXPECT_EQ(errno, ENXIO);
  // Gives a late or repeated command the chance to show up before the final comparison.
  main.runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(commands, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace tessaranth::test
