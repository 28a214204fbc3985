// The real executable, as a user or a service manager starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tessaranth {
namespace {

struct Outcome {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Starts the executable with `arguments` and SIGPIPE, SIGINT, SIGTERM and SIGHUP at their
// defaults, as a shell leaves them, whatever the test program inherited. With
// `closedStderr` its standard error is a pipe nobody reads, so a write there raises SIGPIPE.
// Without a display: the host's start fails at once, whatever environment the tests run in, and
// nothing of the user's own home or session is touched.
std::vector<std::string> noDisplayEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::vector<std::string> dropped = {"DISPLAY=", "WAYLAND_DISPLAY=", "TESSARANTH_HOME="};
    if (std::none_of(dropped.begin(), dropped.end(),
                     [&](const std::string& name) { return text.rfind(name, 0) == 0; })) {
      environment.push_back(text);
    }
  }
  environment.push_back("TESSARANTH_HOME=/nonexistent/tessaranth-test-home");
  return environment;
}

Outcome runExecutable(std::vector<std::string> arguments, bool closedStderr = false) {
  arguments.insert(arguments.begin(), TESSARANTH_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  if (closedStderr) close(errPipe[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  std::vector<std::string> environment = noDisplayEnvironment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
  } else {
    // Small outputs: one pipe after the other cannot block.
    run.out = readAll(outPipe[0]);
    if (!closedStderr) run.err = readAll(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  close(outPipe[0]);
  if (!closedStderr) close(errPipe[0]);
  return run;
}

TEST(Main, WithNoModeTheHostStartsAndWithoutADisplaySaysSoAndEndsWithStatusOne) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"--no-such-mode"}, {"--perform"}}) {
    const Outcome run = runExecutable(arguments);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tessaranth: the host cannot run here: no X display (DISPLAY is not set)\n");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(Main, PerformWithoutADisplaySaysWhyAndFails) {
  const Outcome run = runExecutable({"--perform", "1"});
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tessaranth: can't post missionControl: no X display (DISPLAY is not set)\n");
}

// A closed pipe or socket must give the writer an error, not end the process: the message to a
// standard error nobody reads fails quietly and the status is still 1.
TEST(Main, IgnoresSigpipe) {
  const Outcome run = runExecutable({}, true);
  EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tessaranth
