// Process entry: ignore SIGPIPE first, then run the first command-line mode whose arguments are
// complete; otherwise start the application. Modes are tested in a fixed order, and a mode with
// missing or malformed arguments is skipped without a word.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line_modes.h"
#include "app/entry_arguments.h"
#include "stream/display_helper.h"

int main(int argc, char** argv) {
  using namespace tessaranth;
  const EntryArguments arguments(std::vector<std::string>(argv, argv + argc));
  // A write to a closed socket or pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The command-line modes join here, in their order, as their subsystems are built.
  if (arguments.has("--display-helper")) DisplayHelper::run(arguments.elements());
  if (auto action = performArgument(arguments)) return runPerform(*action);
  if (arguments.has("--menu-extras")) {
    for (const auto& line : menuExtrasReport()) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (arguments.has("--login-item-status")) {
    std::printf("%s\n", loginItemStatusLine().c_str());
    return 0;
  }

  std::fputs(
      "tessaranth: the application is not built yet (no host controller); no command-line "
      "mode applies\n",
      stderr);
  return 2;
}
