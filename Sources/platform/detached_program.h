#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {

// How launchDetached starts a program, beyond what it always does.
struct DetachedOptions {
  // The program's working folder; ours when absent. A folder it cannot enter fails the start.
  std::optional<std::filesystem::path> folder;
  // Standard input, output and error on /dev/null instead of ours: an app started for a peer
  // must not write into this program's log nor read its input.
  bool quiet = false;
};

// A started program: its pid, or the error number of why it could not start (0 when it did).
struct DetachedChild {
  pid_t pid = 0;
  int error = 0;
  bool started() const { return error == 0; }
};

// Starts a helper program (xdg-open and the like) or an app that may outlive the request: an
// argument vector, never a shell; looked up in PATH when the program has no slash; in a session of
// its own; with no descriptor of ours beyond standard input, output and error; and reaped by a
// small waiting thread when it ends, so it never stays a zombie. A program that cannot be found
// or run, or a working folder that cannot be entered, gives the error of the failed step.
// Callable from any thread.
DetachedChild launchDetached(const std::vector<std::string>& arguments,
                             const DetachedOptions& options);
// The same with our standard streams and working folder; false when it cannot start.
bool launchDetached(const std::vector<std::string>& arguments);

}  // namespace tessaranth
