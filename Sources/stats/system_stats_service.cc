#include "stats/system_stats_service.h"

#include <utility>

#include "base/serial_queue.h"
#include "session/session.h"
#include "stats/system_stats_wire.h"
#include "wire/log.h"
#include "wire/msg_type.h"

namespace tessaranth {

SystemStatsService::Peer SystemStatsService::Peer::of(const std::shared_ptr<Session>& session) {
  return Peer{session->id, session->remote, session->relayed, session};
}

std::shared_ptr<SystemStatsService> SystemStatsService::make(std::string hostName,
                                                             std::shared_ptr<Executor> main,
                                                             std::shared_ptr<Executor> queue,
                                                             MakeSampler makeSampler) {
  return std::make_shared<SystemStatsService>(Token{}, std::move(hostName), std::move(main),
                                              std::move(queue), std::move(makeSampler));
}

std::shared_ptr<SystemStatsService> SystemStatsService::make(std::string hostName,
                                                             std::shared_ptr<Executor> main) {
  return make(std::move(hostName), std::move(main), SerialQueue::make("tessaranth.stats"),
              [](const std::string& name) { return std::make_shared<SystemSampler>(name); });
}

SystemStatsService::SystemStatsService(Token, std::string hostName, std::shared_ptr<Executor> main,
                                       std::shared_ptr<Executor> queue, MakeSampler makeSampler)
    : hostName_(std::move(hostName)),
      main_(std::move(main)),
      queue_(std::move(queue)),
      makeSampler_(std::move(makeSampler)) {}

SystemStatsService::~SystemStatsService() = default;

void SystemStatsService::handle(const std::shared_ptr<Session>& session, const Bytes& payload) {
  request(Peer::of(session), payload);
}

void SystemStatsService::stopWatching(const std::shared_ptr<Session>& session) {
  stop(Peer::of(session));
}

void SystemStatsService::request(Peer peer, ByteView payload) {
  const bool on = SystemStatsWire::watches(payload);
  main_->async([weak = weak_from_this(), peer = std::move(peer), on] {
    if (auto self = weak.lock()) self->set(peer, on);
  });
}

void SystemStatsService::stop(const Peer& peer) { set(peer, false); }

void SystemStatsService::set(const Peer& peer, bool on) {
  if (on) {
    if (!watchers_.contains(peer.id))
      lines_.info(watchingLine, "stats: " + peer.remote + " watching");
    watchers_[peer.id] = peer;
    start();
    return;
  }
  if (watchers_.erase(peer.id) == 0) return;
  lines_.info(stoppedWatchingLine, "stats: " + peer.remote + " stopped watching");
  if (watchers_.empty()) stopSampling();
}

void SystemStatsService::start() {
  if (timer_.isActive()) return;
  ++period_;
  if (working_) {
    // A pass of the last period is still out: its sampler goes on, and that pass warms it up.
    sampler_ = working_;
  } else {
    sampler_ = makeSampler_(hostName_);
    // The warm-up sample sets the reference points, so the first delivered sample already has
    // figures over an interval. The queue runs it before the first tick's sample.
    post(true);
  }
  timer_ = main_->every(
      kInterval,
      [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
      },
      kFirstTick);
}

void SystemStatsService::stopSampling() {
  timer_.cancel();
  timer_ = ScopedTimer();
  sampler_.reset();
  lines_.info(samplingStoppedLine, "stats: sampling stopped");
}

void SystemStatsService::tick() {
  std::erase_if(watchers_, [](const auto& entry) { return entry.second.link.expired(); });
  if (watchers_.empty() || !sampler_) {
    stopSampling();
    return;
  }
  // The sample handed out earlier has not come back: this tick is skipped, never queued.
  if (sampleOut_) return;
  sampleOut_ = true;
  post(false);
}

void SystemStatsService::post(bool warmUp) {
  working_ = sampler_;
  ++passesOut_;
  queue_->async(
      [weak = weak_from_this(), main = main_, sampler = sampler_, period = period_, warmUp] {
        JsonValue sample = sampler->sample();
        main->async([weak, period, warmUp, sample = std::move(sample)] {
          if (auto self = weak.lock()) self->passBack(period, warmUp, sample);
        });
      });
}

void SystemStatsService::passBack(std::uint64_t period, bool warmUp, const JsonValue& sample) {
  // The last pass out lets go of its sampler, unless a watching period still uses it.
  if (--passesOut_ == 0) working_.reset();
  if (warmUp) return;
  sampleOut_ = false;
  // Sampling stopped, or stopped and started again, while this sample was taken.
  if (period != period_ || !sampler_) return;
  deliver(sample);
}

void SystemStatsService::deliver(const JsonValue& sample) {
  for (const auto& [id, peer] : watchers_) {
    auto link = peer.link.lock();
    if (!link) continue;
    JsonValue copy = sample;
    copy["stream"] = streamInfo_ ? streamInfo_(peer) : JsonValue{{"on", false}};
    link->sendAsync(MsgType::systemStats, SystemStatsWire::encode(copy, false));
  }
}

}  // namespace tessaranth
