/*
 * Gives tests a Secret Service to talk to: the fixture's shared keyring, a private one that lives
 * as long as its object, or a small Python service with scripted behaviour. Clients find a keyring
 * through DBUS_SESSION_BUS_ADDRESS, which is shared by the whole process; PrivateKeyring restores
 * it, useTestKeyring() does not. runTool() runs the command-line tools and the keyring script,
 * collecting their output under a time limit. PrivateKeyring reports trouble as gtest failures
 * instead of throwing, so the test carries on after it.
 */
#include "support/test_keyring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

fs::path sourceFolder() {
  if (const char* source = std::getenv("TESSARANTH_SOURCE_DIR")) return source;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The temporary folder (TMPDIR, else /tmp) unless the sockets the keyring makes inside it would
// not fit a socket address: the longest is the daemon's DIR/xdg/keyring/control.
fs::path keyringParent() {
  std::error_code failed;
  fs::path parent = fs::temp_directory_path(failed);
  if (failed) return "/tmp";
  // mkdtemp() keeps the length of the X's, so this measures the real path. The part after the
  // parent has 46 characters: "/tmp" gives 50, which fits. With Linux's 108-byte sun_path a parent
  // of 61 gives 107 and is kept, while 62 gives 108 and falls back to /tmp, as the terminating
  // null needs a byte too.
  const std::size_t longest =
      (parent / "tessaranth-keyring-XXXXXX" / "xdg" / "keyring" / "control").string().size();
  if (longest >= sizeof(sockaddr_un::sun_path)) return "/tmp";
  return parent;
}

}  // namespace

// The bus address stays changed for the rest of the process. The Xvfb folder is filled in as the
// sibling "xvfb" only when the variable is not set yet.
std::string useTestKeyring() {
  const char* folder = std::getenv("TESSARANTH_TEST_KEYRING_DIR");
  if (!folder) {
    throw std::runtime_error(
        "TESSARANTH_TEST_KEYRING_DIR is not set: run keyring tests through ctest, whose fixture "
        "'keyring' starts a private keyring");
  }
  const std::string address = firstLine(fs::path(folder) / "address");
  // firstLine() gives an empty string for a missing file as well, so this covers a fixture that
  // never started.
  if (address.empty()) {
    throw std::runtime_error(std::string("the keyring fixture is not running in ") + folder);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("TESSARANTH_TEST_XVFB_DIR", (fs::path(folder).parent_path() / "xvfb").c_str(), 0);
  return address;
}

// Runs argv[0], which must be a path because posix_spawn() does not search PATH, feeds it `input`
// and collects its standard output. Standard error is not captured; callers that want it go
// through a shell with 2>&1. argv must not be empty.
ToolRun runTool(const std::vector<std::string>& argv, const std::string& input) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps the pipe ends themselves out of the tool, which gets just the copies made by
  // dup2 below. If it inherited toChild[1], it would hold its own input open and never see the end
  // of it.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return {};
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent then closes its copies of the tool's ends. With fromChild[1] still open here,
  // read() could never report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (failed != 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return {};
  }
  // Small inputs only: the pipe takes them whole before the tool reads.
  struct sigaction previous {};
  struct sigaction quiet {};
  // A tool that exits without reading its input would otherwise end the test process by SIGPIPE.
  // This is set after the spawn because an ignored signal stays ignored in a started program, and
  // the old handling returns right after the write.
  quiet.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &quiet, &previous);
  if (!input.empty()) {
    [[maybe_unused]] const auto written = ::write(toChild[1], input.data(), input.size());
  }
  ::close(toChild[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);

  ToolRun run;
  // One limit of 20 seconds covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd fd{fromChild[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[512];
    const auto count = ::read(fromChild[0], chunk, sizeof chunk);
    // Zero comes once no process holds the write end. A background process that keeps the tool's
    // standard output open therefore delays this until the deadline.
    if (count <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fromChild[0]);
  int status = 0;
  // The output can end before the tool does, so its exit is polled for, with 0 meaning it still
  // runs.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Returns what was read so far, without setting a status from the killed process.
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An end by signal is reported as -1, which no exit status can equal.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string secretToolSearch(const std::string& attribute, const std::string& value) {
  // secret-tool writes the item's fields to standard error and its secret to standard output
  // unless told otherwise; the shell joins the two in their order.
  const auto run =
      runTool({"/bin/sh", "-c", "exec /usr/bin/secret-tool search --all \"$0\" \"$1\" 2>&1",
               attribute, value});
  return run.output;
}

// Each early return leaves a state the destructor can read: an empty folder_ means there is
// nothing to undo, and an empty address_ means the bus variable was not changed.
PrivateKeyring::PrivateKeyring() {
  std::string pattern = (keyringParent() / "tessaranth-keyring-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a folder for the private keyring under "
                  << keyringParent().string();
    return;
  }
  // Set before the script runs, so a start that fails is still stopped and its folder removed.
  folder_ = pattern;
  const auto script = (sourceFolder() / "scripts" / "test-keyring.sh").string();
  const auto started =
      runTool({"/bin/sh", "-c", "exec \"$0\" start \"$1\" 2>&1", script, folder_.string()});
  if (started.status != 0) {
    ADD_FAILURE() << "the private keyring did not start: " << started.output;
    return;
  }
  address_ = firstLine(folder_ / "address");
  if (address_.empty()) {
    ADD_FAILURE() << "the private keyring wrote no address";
    return;
  }
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    previous_ = previous;
    // Kept apart from the value, so a variable that was set but empty comes back empty instead of
    // being removed.
    hadPrevious_ = true;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateKeyring::~PrivateKeyring() {
  if (folder_.empty()) return;
  const auto script = (sourceFolder() / "scripts" / "test-keyring.sh").string();
  // Has to come before the folder is removed, since the script is told which keyring to stop by
  // its folder.
  runTool({script, "stop", folder_.string()});
  if (!address_.empty()) {
    if (hadPrevious_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Asks for the path behind the alias "default", then locks that collection. Both calls go to the
// session bus named by the environment, which the constructor pointed at this keyring.
bool PrivateKeyring::lockDefaultCollection() const {
  const std::vector<std::string> service = {"/usr/bin/gdbus",
                                            "call",
                                            "--session",
                                            "--dest",
                                            "org.freedesktop.secrets",
                                            "--object-path",
                                            "/org/freedesktop/secrets",
                                            "--method"};
  auto alias = service;
  alias.insert(alias.end(), {"org.freedesktop.Secret.Service.ReadAlias", "default"});
  const auto read = runTool(alias);
  // "(objectpath '/org/freedesktop/secrets/collection/login',)"
  const auto open = read.output.find('\'');
  const auto close = read.output.rfind('\'');
  // One quote alone makes open and close equal, and an empty path puts them side by side; both are
  // refused. For "(objectpath '/a/b',)" they are 12 and 17, so the path is the 4 characters from
  // 13.
  if (read.status != 0 || open == std::string::npos || close <= open + 1) {
    ADD_FAILURE() << "no default collection: " << read.output;
    return false;
  }
  const std::string path = read.output.substr(open + 1, close - open - 1);
  auto lock = service;
  // Lock takes an array of object paths, written in gdbus's text form as "['/a/b']".
  lock.insert(lock.end(), {"org.freedesktop.Secret.Service.Lock", "['" + path + "']"});
  const auto locked = runTool(lock);
  if (locked.status != 0) ADD_FAILURE() << "the Lock call failed: " << locked.output;
  return locked.status == 0;
}

bool PrivateKeyring::relaunchLocked() const {
  return runScript("relaunch-locked", "the keyring did not start again");
}

bool PrivateKeyring::relaunch() const {
  return runScript("relaunch", "the keyring did not start again");
}

// The script's standard error is joined to its output, so the failure text shows why it stopped.
bool PrivateKeyring::runScript(const std::string& action, const char* failure) const {
  const auto script = (sourceFolder() / "scripts" / "test-keyring.sh").string();
  const auto run = runTool(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", script, action, folder_.string()});
  if (run.status != 0) ADD_FAILURE() << failure << ": " << run.output;
  return run.status == 0;
}

// The last argument picks the script's behaviour. If the service does not get ready, process_
// stays empty and the constructor itself neither throws nor adds a failure.
SilentSecretService::SilentSecretService(const std::string& busAddress, bool opensSessions) {
  if (auto process = ChildProcess::spawnReady(
          {"/usr/bin/python3",
           (sourceFolder() / "tests" / "support" / "fake_secret_service.py").string(), busAddress,
           opensSessions ? "sessions" : "silent"},
          "the silent Secret Service")) {
    process_.emplace(std::move(*process));
  }
}

OneItemSecretService::OneItemSecretService(const std::string& busAddress,
                                           const std::string& service, const std::string& account,
                                           const std::string& secret, bool ghost) {
  if (auto process = ChildProcess::spawnReady(
          {"/usr/bin/python3",
           (sourceFolder() / "tests" / "support" / "fake_secret_service.py").string(), busAddress,
           ghost ? "ghost" : "item", service, account, secret},
          "the fake Secret Service")) {
    process_.emplace(std::move(*process));
  }
}

// Waits for the script's answer, so on true it has dealt with the request. False covers a service
// that never started, a failed write and a different or absent reply.
bool OneItemSecretService::appear() {
  if (!process_ || !process_->writeLine("appear")) return false;
  return process_->readLine() == "appeared";
}

}  // namespace tessaranth::test
