// Process entry: ignore SIGPIPE first, then run the first command-line mode whose arguments are
// complete; otherwise run the host. Modes are tested in a fixed order, and a mode with
// missing or malformed arguments is skipped without a word.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/agent_context_mode.h"
#include "app/command_line_modes.h"
#include "app/entry_arguments.h"
#include "app/host_application.h"
#include "app/snapshot_mode.h"
#include "platform/libav_log.h"
#include "platform/process_memory.h"
#include "selftest/runner.h"
#include "stats/system_sampler.h"
#include "stream/display_helper.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace {
// libav's lines are short; a longer one is cut like any outside text.
constexpr std::size_t kLibavTextMax = 512;
}  // namespace

int main(int argc, char** argv) {
  using namespace tessaranth;
  const EntryArguments arguments(std::vector<std::string>(argv, argv + argc));
  // A write to a closed socket or pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libav's own messages (a peer's bad stream makes its decoders talk) join the program's log,
  // named by whose stream it is and paced, instead of reaching standard error unprefixed.
  LibavLog::route([](const std::string& prefix, const std::string& text, bool important) {
    const std::string line = prefix + "libav " + printable(text, kLibavTextMax);
    if (important) {
      Log::info(line);
    } else {
      Log::debug(line);
    }
  });

  // The command-line modes join here, in their order, as their subsystems are built.
  if (arguments.has("--display-helper")) DisplayHelper::run(arguments.elements());
  if (auto action = performArgument(arguments)) return runPerform(*action);
  if (arguments.has("--selftest")) Runner().run();
  if (auto count = statsCount(arguments)) return SystemSampler::debugRun(*count);
  if (arguments.has("--agent-context")) runAgentContext(arguments.rest("--agent-context"));
  if (arguments.has("--menu-extras")) {
    for (const auto& line : menuExtrasReport()) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (arguments.has("--windows")) return runWindowsReport();
  if (auto shown = showWindowArguments(arguments)) {
    return runShowWindow(shown->first, shown->second);
  }
  if (arguments.has("--login-item-status")) {
    std::printf("%s\n", loginItemStatusLine().c_str());
    return 0;
  }
  if (auto out = snapshotOutput(arguments)) return runSnapshot(arguments.elements(), *out);

  // No mode applies: the host. The application object is destroyed on every way out of this
  // block, so what it holds on the machine is let go even when something throws.
  try {
    processmemory::configureForHost();
    HostApplication application;
    return application.run(arguments.pairingLink());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessaranth: the host stopped: %s\n", error.what());
    return 1;
  }
}
