/*
 * Links the statistics service to the controller by one callback, which reads the controller's
 * figures afresh on every call, so no stream state is kept here.
 */
#include "app/host_stats.h"

#include <utility>

#include "host/stream_info.h"

namespace tessaranth {

JsonValue streamInfoFor(const SystemStatsService::Peer& peer,
                        const std::weak_ptr<HostController>& controller) {
  // Holds the controller alive until its figures are read.
  auto owner = controller.lock();
  if (!owner) return {{"on", false}};
  StreamInfoInput input;
  input.sessionRelayed = peer.relayed;
  input.isLiveSession = owner->isLive(peer.id);
  input.stats = owner->state().stats.get();
  input.phoneLatencyMs = owner->state().phoneLatencyMs.get();
  return streamInfo(input);
}

std::shared_ptr<StatsPort> makeStatsService(const std::string& hostName,
                                            std::shared_ptr<Executor> main,
                                            std::weak_ptr<HostController> controller) {
  auto service = SystemStatsService::make(hostName, std::move(main));
  // A strong pointer captured here would keep the controller alive for as long as the callback
  // exists.
  service->setStreamInfo(
      [controller = std::move(controller)](const SystemStatsService::Peer& peer) {
        return streamInfoFor(peer, controller);
      });
  return service;
}

}  // namespace tessaranth
