// The `--agent-context` mode's command line and its console's reading of a message: any
// arguments (NUL-separated) give a request whose watch time, made usable, is finite and within a
// day, and any payload gives one log-safe line that names the message's type and size.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/agent_context_debug.h"
#include "support/fuzz_check.h"
#include "wire/bytes.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> arguments;
  std::string_view rest = text;
  while (arguments.size() < 3) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const AgentContextDebug::Request request = AgentContextDebug::parse(arguments);
  FUZZ_CHECK(!(request.watchSeconds && request.pid));
  if (request.watchSeconds) {
    const double seconds = AgentContextDebug::watchSeconds(*request.watchSeconds);
    FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0 &&
               seconds <= AgentContextDebug::kMaxWatchSeconds);
  }

  const std::string line =
      AgentContextDebug::consoleLine(1.5, MsgType::agentContext, ByteView(data, size));
  FUZZ_CHECK(fuzz::isLogSafe(line));
  FUZZ_CHECK(line.find(" AGENT_CONTEXT (0x38) " + std::to_string(size) + " bytes: ") !=
             std::string::npos);
  return 0;
}
