/*
 * Builds the agent-context service and the workspace it watches. The workspace is opened first,
 * falling back to one that holds only the failure when X is unavailable, and is then passed to the
 * service's factory, which gathers the queue, the monitors and a maker of detections into the
 * service's dependencies.
 */
#include "app/host_agents.h"

#include <string_view>
#include <utility>
#include <variant>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"
#include "stats/agent_commands_reader.h"
#include "stats/agent_detection.h"
#include "wire/log.h"

namespace tessaranth {

std::shared_ptr<Workspace> openDesktopWorkspace(const std::string& displayName) {
  auto opened = XDesktopLayer::open(displayName, [](std::string_view line) { Log::info(line); });
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    Log::info("host: no desktop workspace: " + failure->message());
    return std::make_shared<DesktopWorkspace>(*failure);
  }
  return std::make_shared<DesktopWorkspace>(std::get<std::shared_ptr<XDesktopLayer>>(opened),
                                            SerialQueue::make("tessaranth.workspace"),
                                            DesktopWorkspace::Sources::system());
}

std::shared_ptr<AgentContextService> makeAgentContextService(std::shared_ptr<Executor> main,
                                                             std::shared_ptr<Workspace> workspace,
                                                             std::shared_ptr<XConnection> x) {
  auto queue = SerialQueue::make("tessaranth.agents");
  AgentContextService::Dependencies dependencies;
  dependencies.main = std::move(main);
  // Copied rather than moved, since the detection's clock is taken from the same queue below.
  dependencies.queue = queue;
  dependencies.monitors = [x = std::move(x)] { return x->monitors(); };
  // The layer and the clock are fixed here, but the detection itself is built, and the user's home
  // looked up, each time this is called.
  dependencies.makeDetection = [layer = workspace->desktop(), clock = queue->sharedClock()] {
    return std::make_unique<AgentDetection>(
        AgentDetection::Dependencies::live(layer, AgentCommandsReader::userHome(), clock));
  };
  // Moved only now, because the capture above still reads the desktop layer through this pointer.
  dependencies.workspace = std::move(workspace);
  return AgentContextService::make(std::move(dependencies));
}

}  // namespace tessaranth
