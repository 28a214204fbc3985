/*
 * Checks the helper process that holds a virtual display, from its argument and command parsers up
 * to the real executable. The host starts the child with a serial, a physical size and a list of
 * sizes; the child answers READY with the display id, then OK or ERR to each usable MODE line,
 * until QUIT or end of input. The parsers are tested as plain functions and the serving loop runs
 * inside this process over pipes. The last tests spawn the executable with a scripted display
 * backend, chosen through an environment variable, to cover timeouts, a vanished host and signals.
 */
#include "stream/display_helper.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <thread>

#include "support/child_process.h"

// POSIX leaves it to the program to declare this variable. The spawn test copies it to extend the
// child's environment.
extern char** environ;

namespace tessaranth::test {
namespace {

using DisplayHelper::ArgumentError;
using DisplayHelper::Arguments;
using DisplayHelper::Command;

// parseArguments and serve take the whole argument vector, program name and flag included, so the
// tables below list only what follows.
std::vector<std::string> args(std::vector<std::string> after) {
  after.insert(after.begin(), {"tessaranth", "--display-helper"});
  return after;
}

TEST(DisplayHelperTest, TheCommandLineOfAPhoneShapedDisplay) {
  // The serial is written in decimal: 0x54530002 is 1414725634. The millimetres keep one decimal,
  // so 163.629 becomes 163.6 and 122.187 becomes 122.2, and parsing returns these rounded values,
  // not the original ones.
  auto line = DisplayHelper::commandLine(0x54530002, {{1224, 914}, {914, 1224}},
                                         {2448 / 380.0 * 25.4, 1828 / 380.0 * 25.4});
  EXPECT_EQ(line, (std::vector<std::string>{"--display-helper", "1414725634", "163.6", "122.2",
                                            "1224x914", "914x1224"}));
  auto parsed =
      DisplayHelper::parseArguments(args({"1414725634", "163.6", "122.2", "1224x914", "914x1224"}));
  ASSERT_TRUE(std::holds_alternative<Arguments>(parsed));
  EXPECT_EQ(std::get<Arguments>(parsed),
            (Arguments{1414725634, {163.6, 122.2}, {{1224, 914}, {914, 1224}}}));
}

TEST(DisplayHelperTest, ArgumentTable) {
  struct Case {
    std::vector<std::string> arguments;
    std::variant<std::vector<Size>, ArgumentError> expected;
  };
  // A size that cannot be read is skipped as long as another one is usable: axb and 7 vanish,
  // while the doubled x in 800xx600 does no harm. If sizes were given but none is usable, the
  // error is sizes; a missing size list is a usage error. The serial must fit 32 unsigned bits, so
  // 4294967296, which is 2^32, is one too many.
  const Case cases[] = {
      {{"1", "10", "20", "1224x914x2", "x1224x914"}, std::vector<Size>{{1224, 914}}},
      {{"1", "10", "20", "800xx600", "axb", "7"}, std::vector<Size>{{800, 600}}},
      {{"1", "10", "20", "xxx"}, ArgumentError::sizes},
      {{"1", "10", "20"}, ArgumentError::usage},
      {{"-1", "10", "20", "1x1"}, ArgumentError::usage},
      {{"4294967296", "10", "20", "1x1"}, ArgumentError::usage},
      {{"1", "ten", "20", "1x1"}, ArgumentError::usage},
  };
  for (const auto& c : cases) {
    auto parsed = DisplayHelper::parseArguments(args(c.arguments));
    // The type held by expected decides which check runs. The message may index argument 3 because
    // the cases expecting sizes have at least four arguments.
    if (auto* sizes = std::get_if<std::vector<Size>>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<Arguments>(parsed)) << c.arguments[3];
      EXPECT_EQ(std::get<Arguments>(parsed).sizes, *sizes);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgumentError>(parsed));
      EXPECT_EQ(std::get<ArgumentError>(parsed), std::get<ArgumentError>(c.expected));
    }
  }
  // Enough arguments, but without the --display-helper flag they are refused.
  EXPECT_EQ(std::get<ArgumentError>(
                DisplayHelper::parseArguments({"tessaranth", "1", "2", "3", "4", "5x5"})),
            ArgumentError::usage);
}

TEST(DisplayHelperTest, CommandLines) {
  // A default Command stands for a line that is not understood. The keyword is case-sensitive,
  // extra spaces are ignored, and MODE needs exactly two numbers, each with at most one leading
  // plus sign. QUIT counts even with words after it.
  const std::pair<std::string, Command> cases[] = {
      {"MODE 1224 914", {Command::Kind::mode, 1224, 914}},
      {"   MODE   914  1224   ", {Command::Kind::mode, 914, 1224}},
      {"MODE 1224", {}},
      {"mode 1224 914", {}},
      {"MODE 1224 914 2", {}},
      {"MODE a 914", {}},
      {"MODE +1224 914", {Command::Kind::mode, 1224, 914}},
      {"MODE +-5 7", {}},
      {"MODE 5 ++7", {}},
      {"MODE --5 7", {}},
      {"QUIT now", {Command::Kind::quit}},
      {"", {}},
  };
  for (const auto& [line, command] : cases) {
    EXPECT_EQ(DisplayHelper::parseCommand(line), command) << line;
  }
}

// The child's whole life in this process, over a pipe pair, with the scripted backend.
struct Served {
  int status;
  std::string output;
};
Served serve(const std::vector<std::string>& arguments, const char* script,
             const std::string& input) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // Nothing reads yet, so the whole input must fit in the pipe's buffer or this write would block.
  // The output has the same limit, because it is read only after serve returns.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(in[1]);
  auto backend = makeScriptedVirtualDisplay(script);
  int status = DisplayHelper::serve(arguments, *backend, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  // The write end of the output pipe is closed by now, so the loop ends when read returns 0;
  // otherwise it would wait for more.
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(out[0]);
  return {status, output};
}

TEST(DisplayHelperTest, TheChildAnswersInOrderAndEndsOnQuitOrEndOfInput) {
  const auto a = args({"1", "10", "20", "1224x914", "914x1224"});
  // Five lines go in and three answers follow READY. The lower-case line and the MODE with one
  // number get no answer, while MODE 1 2 is well formed but names a size not offered, so it gets
  // ERR. The input ends without QUIT, and the status is still 0.
  auto served = serve(a, "", "MODE 914 1224\n  MODE  1224   914 \nmode 1 2\nMODE 5\nMODE 1 2\n");
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(served.output, "READY 77\nOK 914 1224\nOK 1224 914\nERR 1 2\n");
  // The MODE line after QUIT is not answered, so the loop stops at QUIT and leaves the rest unread
  // or ignored.
  served = serve(a, "id=9,lowdpi", "QUIT please\nMODE 914 1224\n");
  EXPECT_EQ(served.output, "READY 9 LOWDPI\n");
  EXPECT_EQ(served.status, 0);

  // The exit status names the stage that failed: 2 for arguments, 3 for creating the display, 4
  // for applying its modes. The ERR line stands where READY would, so a host waiting for its first
  // line learns of the failure at once.
  const std::tuple<std::vector<std::string>, const char*, int, std::string> failures[] = {
      {args({"1", "10"}), "", 2, "ERR usage\n"},
      {args({"1", "10", "20", "abc"}), "", 2, "ERR sizes\n"},
      {a, "create-fails", 3, "ERR create\n"},
      {a, "apply-fails", 4, "ERR apply\n"},
  };
  for (const auto& [arguments, script, status, output] : failures) {
    served = serve(arguments, script, "");
    EXPECT_EQ(served.status, status) << output;
    EXPECT_EQ(served.output, output);
  }
}

DisplayHelper::LaunchOptions options(const std::string& script) {
  DisplayHelper::LaunchOptions o;
  o.executable = TESSARANTH_EXECUTABLE;
  o.extraEnvironment = {std::string(DisplayHelper::kFakeVariable) + "=" + script};
  // The real executable under the sanitizers on a loaded machine can take seconds to start.
  o.readyTimeout = seconds(60);
  // Short on purpose: the late-answer test relies on a child that needs 0.6 s for each switch
  // missing this limit.
  o.modeTimeout = seconds(0.3);
  o.quitGrace = seconds(1);
  return o;
}

TEST(DisplayHelperTest, TheHostSpeaksToTheRealExecutable) {
  auto handle =
      DisplayHelper::launch(7, {{1224, 914}, {914, 1224}}, {163.6, 122.2}, options("id=42"));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->id(), 42u);
  EXPECT_TRUE(handle->running());
  EXPECT_TRUE(handle->select({914, 1224}));
  EXPECT_EQ(handle->current(), (Size{914, 1224}));
  EXPECT_TRUE(handle->select({914, 1224})) << "already shown: no request";
  EXPECT_FALSE(handle->select({800, 600})) << "not offered";
  handle->terminate();
  EXPECT_TRUE(handle->waitForExit(seconds(5)));
  EXPECT_EQ(handle->exitStatus(), 0);
  // After the child has exited, a size it once offered is refused too.
  EXPECT_FALSE(handle->select({1224, 914}));

  // A child that reports ERR in place of READY gives no handle, and neither does an executable
  // that cannot be started.
  for (const char* script : {"create-fails", "apply-fails"}) {
    EXPECT_EQ(DisplayHelper::launch(7, {{1224, 914}}, {1, 1}, options(script)), nullptr);
  }
  auto missing = options("");
  missing.executable = "/nonexistent/tessaranth";
  EXPECT_EQ(DisplayHelper::launch(7, {{1224, 914}}, {1, 1}, missing), nullptr);
}

TEST(DisplayHelperTest, ALateAnswerIsSkippedByTheNextRequest) {
  // Each selection takes 0.6 s, twice the host's patience.
  auto handle =
      DisplayHelper::launch(7, {{1224, 914}, {914, 1224}, {800, 600}}, {1, 1}, options("slow=600"));
  ASSERT_TRUE(handle);
  // The host gives up at 0.3 s and the answer comes at about 0.6 s. The sleep moves the next
  // request to about 0.8 s, when the old OK is already waiting in the pipe.
  EXPECT_FALSE(handle->select({914, 1224}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late "OK 914 1224" arrives
  // The late answer is dropped before the next request; this one times out as well.
  EXPECT_FALSE(handle->select({800, 600})) << "the late OK for 914x1224 must not count";
  // Neither switch was confirmed in time, so the handle still reports the first size of the list.
  EXPECT_EQ(handle->current(), (Size{1224, 914}));
}

TEST(DisplayHelperTest, TheChildEndsWhenItsInputCloses) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep its own copy of the write end. With it open, closing the end held here
  // would not be seen as end of input, and the waitpid below would hang.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::string env = std::string(DisplayHelper::kFakeVariable) + "=";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // The list holds pointers only, so env has to stay alive and unchanged until the spawn call is
  // done. The same goes for argv and argp.
  envp.push_back(env.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {
      TESSARANTH_EXECUTABLE, "--selftest", "--display-helper", "1", "10", "20", "640x480"};
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The buffer starts as zeros and read may fill all but the last byte, so the text is always
  // terminated for the comparison.
  char buffer[64] = {};
  ASSERT_GT(::read(out[0], buffer, sizeof buffer - 1), 0);
  EXPECT_STREQ(buffer, "READY 77\n") << "--display-helper wins over --selftest";
  ::close(in[1]);  // the host "dies"
  int status = -1;
  // No QUIT was sent; the end of input alone has to make the child exit, with status 0.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

// Started with SIGINT and SIGHUP ignored (as a host started in the background passes them on),
// the child keeps them ignored: a Ctrl+C in the terminal leaves its display in place.
TEST(DisplayHelperTest, SignalsIgnoredAtStartDoNotEndTheChild) {
  // Ignored signals stay ignored across exec, so the shell sets them and then becomes env, which
  // becomes the helper. The word sh after the script fills $0; the words after it are what "$@"
  // expands to.
  std::optional<ChildProcess> child =
      ChildProcess::spawn({"/bin/sh", "-c", "trap '' INT HUP; exec \"$@\"", "sh", "/usr/bin/env",
                           std::string(DisplayHelper::kFakeVariable) + "=", TESSARANTH_EXECUTABLE,
                           "--display-helper", "1", "10", "20", "640x480", "480x640"});
  ASSERT_TRUE(child);
  // The real executable under the sanitizers on a loaded machine can take seconds to start.
  EXPECT_EQ(child->readLine(std::chrono::seconds(60)), "READY 77");
  // An answer shows the child reads its input, with its signals set up.
  ASSERT_TRUE(child->writeLine("MODE 480 640"));
  EXPECT_EQ(child->readLine(std::chrono::seconds(60)), "OK 480 640");
  // kill returning 0 only shows the signals were sent. The answer to the next MODE line shows the
  // child is still there afterwards.
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  ASSERT_EQ(::kill(child->pid(), SIGHUP), 0);
  ASSERT_TRUE(child->writeLine("MODE 640 480"));
  EXPECT_EQ(child->readLine(std::chrono::seconds(60)), "OK 640 480");
  ASSERT_TRUE(child->writeLine("QUIT"));
  const std::optional<int> status = child->waitForExit(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace tessaranth::test
