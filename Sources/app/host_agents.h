#pragma once

#include <memory>
#include <string>

#include "base/executor.h"
#include "platform/workspace.h"
#include "platform/x_connection.h"
#include "stats/agent_context_service.h"

namespace tessaranth {

// The running apps of the desktop on `displayName`: a workspace over a desktop layer of its own
// (EWMH), or an empty one when X cannot serve, with one log line. Opening waits for the server.
std::shared_ptr<Workspace> openDesktopWorkspace(const std::string& displayName);

// The host's agent-context service on a new "tessaranth.agents" queue: the app in front and its
// activations from `workspace`, the terminal focus from its desktop layer, the monitors of `x`,
// and the command files under the user's home folder. Main queue.
std::shared_ptr<AgentContextService> makeAgentContextService(std::shared_ptr<Executor> main,
                                                             std::shared_ptr<Workspace> workspace,
                                                             std::shared_ptr<XConnection> x);

}  // namespace tessaranth
