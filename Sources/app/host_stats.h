#pragma once

#include <memory>
#include <string>

#include "base/executor.h"
#include "host/host_controller.h"
#include "host/stats_port.h"
#include "stats/system_stats_service.h"
#include "wire/json.h"

namespace tessaranth {

// The "stream" object of one statistics watcher (HostController.streamInfo(for:)): the landed
// stream rules over the controller's published figures, whether the peer is the live link and
// whether it came through the relay. {"on": false} once the controller is gone. Main queue.
JsonValue streamInfoFor(const SystemStatsService::Peer& peer,
                        const std::weak_ptr<HostController>& controller);

// The host's statistics service, as the controller makes it at its first adoption: this
// computer's samplers, and the stream objects of `controller`, held weakly. Main queue.
std::shared_ptr<StatsPort> makeStatsService(const std::string& hostName,
                                            std::shared_ptr<Executor> main,
                                            std::weak_ptr<HostController> controller);

}  // namespace tessaranth
