#pragma once

#include <string>
#include <vector>

namespace tessaranth {

// `--agent-context` on this computer: AgentContextDebug with the live workspace, process table,
// focus reader, command files and, for a watch, the agent-context service on a main queue of its
// own. `arguments` are the elements after the flag. Ends the process with status 0.
[[noreturn]] void runAgentContext(const std::vector<std::string>& arguments);

}  // namespace tessaranth
