/*
 * Tests the log's formatting directly and its process-wide behaviour through child processes. The
 * test binary starts itself again with a probe variable set; a static initializer sees it, runs
 * the named scenario and exits before any test does. The parent collects the child's exit status
 * and both output streams and compares them with what the scenario should have logged. Status 77
 * means the machine does not allow the private mounts a scenario needs, and the test is then
 * skipped.
 */
#include "wire/log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaranth {
namespace {

// The read-once behaviour needs a fresh process: this test binary, started with
// TESSARANTH_TEST_LOG_PROBE set, runs one scenario before GoogleTest starts and exits.
constexpr const char* kProbeVariable = "TESSARANTH_TEST_LOG_PROBE";
// The probe's TESSARANTH_VERBOSE: a test program drops the one it is started with (the caller's),
// so the probe sets it from this before the log is first used.
constexpr const char* kProbeVerbose = "TESSARANTH_TEST_LOG_PROBE_VERBOSE";
constexpr int kThreads = 4;
constexpr int kLinesPerThread = 25;

// Used by the probe to log and by the parent to work out what to expect, so both sides agree. The
// thousand letters, 'a' for thread 0 and 'b' for thread 1, make a line long enough for mixed
// writes to show.
std::string threadLine(int thread, int index) {
  return "probe: thread " + std::to_string(thread) + " line " + std::to_string(index) + " " +
         std::string(1000, static_cast<char>('a' + thread));
}

void writeStdout(std::string_view text) {
  // Writes straight to the descriptor because the probe leaves through _exit, which flushes no
  // stdio buffers.
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(3);
}

// The probe's own view of the machine: a private mount namespace, where `folder` can be made an
// empty tmpfs with a datagram socket listening at `socketPath` inside it (-1 when it cannot).
bool privateMounts() {
  // A new namespace can still share mount events with the old one. Making the whole tree private
  // keeps the tmpfs mounts that follow from appearing on the real machine.
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int listenInEmptyFolder(const char* folder, const char* socketPath) {
  if (mount("tmpfs", folder, "tmpfs", 0, nullptr) != 0) return -1;
  std::error_code ignored;
  // A failure here needs no handling of its own: without the parent folder the bind below fails
  // and gives -1.
  std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path(), ignored);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// Logs one line with only the journal, or only syslog, listening, and writes what it received.
int logIntoPrivateLog(bool journal) {
  if (!privateMounts()) return 77;
  int fd = -1;
  if (journal) {
    fd = listenInEmptyFolder("/run", "/run/systemd/journal/socket");
  } else if (mount("tmpfs", "/run", "tmpfs", 0, nullptr) == 0) {
    // An empty /run holds no journal socket; syslog listens at /dev/log.
    fd = listenInEmptyFolder("/dev", "/dev/log");
  }
  // Covers a refused mount as well as a socket that could not be bound, since fd is still -1 in
  // the first case.
  if (fd < 0) return 77;
  Log::info("probe: first\nsecond");
  char buffer[4096];
  // Does not wait, so a line that never arrived ends the probe with status 4 instead of hanging it
  // and the parent.
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) return 4;
  writeStdout(std::string_view(buffer, static_cast<std::size_t>(n)));
  return 0;
}

// The result becomes the probe's exit status: 0 when the scenario ran, 2 for an unknown name, 77
// when it cannot run here.
int runScenario(std::string_view scenario) {
  if (scenario == "journal") return logIntoPrivateLog(true);
  if (scenario == "syslog") return logIntoPrivateLog(false);
  // The first call makes the log read the variable while it is set. Removing it afterwards must
  // not silence the later lines.
  if (scenario == "changed-after-first-use") {
    Log::debug("one\ntwo");
    unsetenv("TESSARANTH_VERBOSE");
    Log::info("three");
    Log::debug([] { return std::string("four"); });
    return 0;
  }
  // The reverse case: the first line is logged with the variable absent, so setting it later must
  // change nothing. The flag shows whether the callable that builds the debug text was run.
  if (scenario == "quiet") {
    Log::info("info while quiet");
    setenv("TESSARANTH_VERBOSE", "1", 1);
    Log::debug("debug after setting the variable");
    bool built = false;
    Log::debug([&] {
      built = true;
      return std::string("lazy");
    });
    writeStdout(built ? "built" : "not built");
    return 0;
  }
  if (scenario == "threads") {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesPerThread; ++i) Log::info(threadLine(t, i));
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  }
  return 2;
}

// Initialised before main, hence before GoogleTest. The verbose variable has to be set before the
// scenario runs, as the log reads it at first use. In an ordinary test run this just yields false.
[[maybe_unused]] const bool kIsProbe = [] {
  if (const char* scenario = std::getenv(kProbeVariable)) {
    if (const char* verbose = std::getenv(kProbeVerbose)) setenv("TESSARANTH_VERBOSE", verbose, 1);
    _exit(runScenario(scenario));
  }
  return false;
}();

struct ProbeResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts this binary as a probe, with TESSARANTH_VERBOSE absent or set to `verbose`.
ProbeResult runProbe(const std::string& scenario, const char* verbose) {
  // The child gets a copy of this process's environment plus the probe variables; its output is
  // read to the end before it is waited for.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    // The prefix matches both probe variables, because the verbose one's name begins with the
    // other's.
    if (variable.starts_with(kProbeVariable)) {
      continue;
    }
    variables.emplace_back(variable);
  }
  variables.push_back(std::string(kProbeVariable) + "=" + scenario);
  if (verbose) variables.push_back(std::string(kProbeVerbose) + "=" + verbose);
  std::vector<char*> envp;
  // Pointers are taken once the list is complete; growing the vector afterwards could move the
  // strings and leave them dangling.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};

  int outPipe[2];
  int errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // After the duplication the child needs none of the original pipe ends, so it keeps the streams
  // open only as its stdout and stderr.
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would never see the end of the
  // streams.
  close(outPipe[1]);
  close(errPipe[1]);

  ProbeResult result;
  if (spawned == 0) {
    // Both pipes at once, so a probe that fills one never blocks.
    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = 2;
    while (open > 0 && poll(fds.data(), fds.size(), -1) > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          // poll skips negative descriptors, so a finished stream is left alone while the other is
          // still read. The real descriptor stays in the pipe array for closing.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A probe killed by a signal has no exit status and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    // posix_spawn returns the error number itself, so errno is not consulted.
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

TEST(Log, StderrLineKeepsTheMessage) {
  struct Case {
    std::string_view message;
    std::string line;
  };
  const Case cases[] = {
      {"host: listening on 52701", "[host] host: listening on 52701\n"},
      {"", "[host] \n"},
      {"a\nb", "[host] a\nb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Log::stderrLine(c.message), c.line);
}

TEST(Log, PresenceOfTheVariableIsWhatCounts) {
  EXPECT_FALSE(Log::verboseFrom(nullptr));
  EXPECT_TRUE(Log::verboseFrom(""));
  EXPECT_TRUE(Log::verboseFrom("0"));
  EXPECT_TRUE(Log::verboseFrom("1"));
}

TEST(Log, JournalFieldsNameTheProgramSubsystemAndCategory) {
  EXPECT_EQ(Log::journalFields(6, "session 1.2.3.4: closed\nx"),
            (std::vector<std::string>{"MESSAGE=session 1.2.3.4: closed\nx", "PRIORITY=6",
                                      "SYSLOG_IDENTIFIER=tessaranth",
                                      "SUBSYSTEM=com.ostravaneworks.tessaranth", "CATEGORY=host"}));
  EXPECT_EQ(Log::journalFields(7, "")[1], "PRIORITY=7");
}

// The journal's native protocol: "NAME=value\n" per field, and for a value holding a newline
// "NAME\n", its length as 64-bit little-endian, the value and "\n".
TEST(LogProcess, LinesReachTheJournalWithTheirFields) {
  const ProbeResult result = runProbe("journal", nullptr);
  if (result.status == 77) GTEST_SKIP() << "no private mount namespace for a journal here";
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& entry = result.out;
  const std::string message = "probe: first\nsecond";
  std::string binary = "MESSAGE\n";
  // The message is 19 bytes long, so this appends 0x13 and then seven zero bytes, lowest byte
  // first.
  for (int i = 0; i < 8; ++i)
    binary.push_back(static_cast<char>((message.size() >> (8 * i)) & 0xff));
  binary += message + "\n";
  // Searches instead of comparing the whole datagram, so the order of the fields and any
  // additional ones do not matter.
  EXPECT_NE(entry.find(binary), std::string::npos) << entry;
  for (const char* field : {"PRIORITY=6\n", "SYSLOG_IDENTIFIER=tessaranth\n",
                            "SUBSYSTEM=com.ostravaneworks.tessaranth\n", "CATEGORY=host\n"}) {
    EXPECT_NE(entry.find(field), std::string::npos) << field << " in " << entry;
  }
}

TEST(LogProcess, WithoutAJournalLinesGoToSyslog) {
  const ProbeResult result = runProbe("syslog", nullptr);
  if (result.status == 77) GTEST_SKIP() << "no private mount namespace for a syslog here";
  ASSERT_EQ(result.status, 0) << result.err;
  // Facility user (8) plus info (6); the identity with the process id; the message as is.
  EXPECT_TRUE(result.out.starts_with("<14>")) << result.out;
  EXPECT_NE(result.out.find(" tessaranth["), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("]: probe: first\nsecond")) << result.out;
}

TEST(LogProcess, VerboseIsReadOnceEvenWhenEmpty) {
  const ProbeResult result = runProbe("changed-after-first-use", "");
  EXPECT_EQ(result.status, 0);
  // The empty value counts as set, and "four" is still written after the variable was removed. A
  // message with a newline gets one prefix, not one per line.
  EXPECT_EQ(result.err, "[host] one\ntwo\n[host] three\n[host] four\n");
}

TEST(LogProcess, QuietProcessWritesNothingAndBuildsNoDebugText) {
  const ProbeResult result = runProbe("quiet", nullptr);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "not built");
}

TEST(LogProcess, ConcurrentLinesStayWhole) {
  const ProbeResult result = runProbe("threads", "1");
  EXPECT_EQ(result.status, 0);
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesPerThread; ++i) expected.insert("[host] " + threadLine(t, i));
  }
  // A multiset keeps repeats, so the count of 100 (4 threads of 25 lines) catches a line written
  // twice, while the set comparison catches lost or torn ones.
  std::multiset<std::string> seen;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) seen.insert(line);
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

}  // namespace
}  // namespace tessaranth
