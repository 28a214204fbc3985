// The process table and the agent detector on real processes of this machine: a program on a
// pseudo-terminal of the test, and a real tmux server whose pane runs a stand-in agent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stats/agent_detector.h"
#include "stats/process_table.h"
#include "stats/terminal_child.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTmux = "/usr/bin/tmux";

// A fresh folder whose name holds a space, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessaranth agents-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The first output line of a short program, once it has ended.
std::optional<std::string> outputOf(const std::vector<std::string>& argv) {
  auto child = ChildProcess::spawn(argv);
  if (!child) return std::nullopt;
  auto line = child->readLine(10s);
  child->waitForExit(10s);
  return line;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

// A tmux server is no child of the test: it is stopped by its PID and watched until it is gone.
class ServerStop {
 public:
  explicit ServerStop(pid_t pid) : pid_(pid) {}
  ~ServerStop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && running(pid_); ++i) std::this_thread::sleep_for(10ms);
    if (running(pid_)) ::kill(pid_, SIGKILL);
  }
  ServerStop(const ServerStop&) = delete;
  ServerStop& operator=(const ServerStop&) = delete;

 private:
  pid_t pid_;
};

TEST(LiveProcessesTest, ProgramOnATerminalReadsBack) {
  TempFolder folder;
  const std::string sleep = fs::canonical("/usr/bin/sleep");
  auto child =
      TerminalChild::spawn(sleep, {"sleep", "300", "1"}, folder.path(), environmentWith({}, {}));
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();

  const auto table = ProcessTable::snapshot();
  ASSERT_TRUE(table.byPid().contains(pid));
  const auto& entry = table.byPid().at(pid);
  EXPECT_EQ(entry.name, "sleep");
  EXPECT_EQ(entry.ppid, ::getpid());
  // Its own session and group, in the foreground of its terminal.
  EXPECT_EQ(entry.pgid, pid);
  EXPECT_EQ(entry.foregroundGroup, pid);
  ASSERT_TRUE(entry.tty);
  EXPECT_EQ("/dev/" + ProcessTable::ttyName(*entry.tty).value_or("?"), child->terminal());
  bool below = false;
  for (const auto& process : table.descendants(::getpid())) below = below || process.pid == pid;
  EXPECT_TRUE(below);

  // The child can be seen in the middle of its exec, already named "sleep" but with its new
  // arguments not yet in place.
  const ProcessTable::Arguments expected{sleep, {"sleep", "300", "1"}};
  test::waitUntil([&] { return ProcessTable::arguments(pid) == expected; }, 5s, 10ms);
  EXPECT_EQ(ProcessTable::arguments(pid), expected);
  EXPECT_EQ(ProcessTable::workingDirectory(pid), folder.path().string());

  // The terminal's access time, set here, is what its last input reads.
  const timespec times[2] = {{1'700'000'000, 500'000'000}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, child->terminal().c_str(), times, 0), 0);
  EXPECT_EQ(ProcessTable::lastInput(*entry.tty), 1'700'000'000.5);
}

TEST(LiveProcessesTest, AgentInATmuxPaneIsFoundThroughItsClient) {
  ASSERT_EQ(::access(kTmux, X_OK), 0) << "tmux is missing: scripts/install-deps.sh installs it";
  TempFolder folder;
  // The stand-in agent: a link named "claude" to sleep.
  const fs::path agent = folder.path() / "claude";
  fs::create_symlink(fs::canonical("/usr/bin/sleep"), agent);
  const std::string socket = folder.path() / "tmux.sock";

  // The server starts detached and daemonises; its pane runs the agent in the folder.
  auto start = ChildProcess::spawn({kTmux, "-S", socket, "-f", "/dev/null", "new-session", "-d",
                                    "-s", "agents", "-x", "80", "-y", "24", "-c",
                                    folder.path().string(), agent.string(), "600"});
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->waitForExit(10s));
  const auto serverPid = outputOf({kTmux, "-S", socket, "display-message", "-p", "#{pid}"});
  ASSERT_TRUE(serverPid);
  const ServerStop stop(std::stoi(*serverPid));
  const auto panePid =
      outputOf({kTmux, "-S", socket, "list-panes", "-t", "agents", "-F", "#{pane_pid}"});
  ASSERT_TRUE(panePid);
  const pid_t pane = std::stoi(*panePid);

  // A client on a terminal below this process, which plays the terminal app.
  auto client =
      TerminalChild::spawn(kTmux, {"tmux", "-S", socket, "attach-session", "-t", "agents"},
                           folder.path(), environmentWith({"TMUX", "TMUX_PANE"}, {"TERM=xterm"}));
  ASSERT_TRUE(client);

  const AgentDetector detector;
  std::optional<AgentSession> found;
  ProcessTable table;
  for (int i = 0; i < 200 && !found; ++i) {
    client->drain(50ms);
    table = ProcessTable::snapshot();
    for (const auto& session : detector.agents(::getpid(), true, table).sessions) {
      if (session.pid == pane) found = session;
    }
  }
  ASSERT_TRUE(found) << "the pane's agent was not found through the client";
  EXPECT_EQ(found->tool.id, "claude-code");
  EXPECT_EQ(found->processName, "claude");
  EXPECT_EQ(found->tty, table.byPid().at(pane).tty);
  EXPECT_EQ(found->directory, folder.path().string());
  // Debian's tmux renames its processes, which is why both names count.
  EXPECT_EQ(table.byPid().at(std::stoi(*serverPid)).name, "tmux: server");
  EXPECT_EQ(table.byPid().at(client->pid()).name, "tmux: client");
}

}  // namespace
}  // namespace tessaranth::test
