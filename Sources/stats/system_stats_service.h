#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "host/stats_port.h"
#include "session/agent_context_client.h"
#include "stats/system_sampler.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/paced_log.h"

namespace tessaranth {

// Turns peers' watch requests into one systemStats message a second for each watcher. While at
// least one peer watches, a main-queue timer ticks every second (first 0.5 s after the start);
// each tick has one sample taken on the statistics queue and sends every live watcher a copy
// with its own "stream" object. A slow sample costs a skipped tick, never a backlog; when the
// last watcher leaves, the timer and the sampler with all its reference points go, so the next
// start begins again with a warm-up sample.
//
// Watching is one state per peer: a watch request while watching and a stop while not change
// nothing. A sampler holds open files (the /proc folder, each process's stat file), so there is
// at most one at any time, whatever a peer sends: a start while a pass of the previous sampler
// is still out on the statistics queue takes that sampler on instead of making another, and its
// pass serves as the warm-up. At most one warm-up and one sample are ever out.
//
// Its own log lines ("watching", "stopped watching", "sampling stopped") follow what peers send,
// so each kind is paced: a peer that says on and off as fast as it can fills no log.
//
// Queues: its state lives on the main queue; samples are taken on its own serial queue
// ("tessaranth.stats"), one at a time. handle() may be called from any thread. Watchers are held
// weakly: a session that goes away without a stop request is dropped at the next tick.
class SystemStatsService final : public StatsPort,
                                 public std::enable_shared_from_this<SystemStatsService> {
 public:
  // One watching peer: the host session, through the receiver interface it implements for the
  // services' messages, held weakly.
  struct Peer {
    std::string id;
    std::string remote;  // for log lines
    bool relayed = false;
    std::weak_ptr<AgentContextClient> link;

    static Peer of(const std::shared_ptr<Session>& session);
  };
  // The "stream" object for one watcher; called on the main queue.
  using StreamInfo = std::function<JsonValue(const Peer&)>;
  using MakeSampler = std::function<std::shared_ptr<SystemSampler>(const std::string& hostName)>;

  static constexpr Duration kFirstTick = std::chrono::milliseconds(500);
  static constexpr Duration kInterval = std::chrono::seconds(1);

  // `queue` takes the samples; `makeSampler` makes one sampler per start.
  static std::shared_ptr<SystemStatsService> make(std::string hostName,
                                                  std::shared_ptr<Executor> main,
                                                  std::shared_ptr<Executor> queue,
                                                  MakeSampler makeSampler);
  // This computer's samplers on a new "tessaranth.stats" queue.
  static std::shared_ptr<SystemStatsService> make(std::string hostName,
                                                  std::shared_ptr<Executor> main);
  ~SystemStatsService() override;

  // StatsPort: the session's request (any thread) and its close (main queue).
  void handle(const std::shared_ptr<Session>& session, const Bytes& payload) override;
  void stopWatching(const std::shared_ptr<Session>& session) override;

  // The same for any peer. request: any thread, applied on the main queue; stop: main queue.
  void request(Peer peer, ByteView payload);
  void stop(const Peer& peer);

  // The source of the "stream" objects; without one every watcher gets {"on": false}. Main
  // queue.
  void setStreamInfo(StreamInfo streamInfo) { streamInfo_ = std::move(streamInfo); }

  // For tests, on the main queue.
  std::size_t watcherCount() const { return watchers_.size(); }
  bool sampling() const { return sampler_ != nullptr; }
  // Passes (warm-ups and samples) handed to the statistics queue and not yet back.
  int passesOut() const { return passesOut_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  SystemStatsService(Token, std::string hostName, std::shared_ptr<Executor> main,
                     std::shared_ptr<Executor> queue, MakeSampler makeSampler);

 private:
  enum LineKind { watchingLine, stoppedWatchingLine, samplingStoppedLine };

  void set(const Peer& peer, bool on);
  void start();
  void stopSampling();
  void tick();
  // Hands one pass of the sampler to the statistics queue; a sample (not a warm-up) comes back
  // to deliver() for the watching period `period`.
  void post(bool warmUp);
  void passBack(std::uint64_t period, bool warmUp, const JsonValue& sample);
  void deliver(const JsonValue& sample);

  const std::string hostName_;
  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> queue_;
  const MakeSampler makeSampler_;

  // On the main queue.
  std::map<std::string, Peer> watchers_;
  ScopedTimer timer_;
  // The sampler of the current watching period; none while nobody watches.
  std::shared_ptr<SystemSampler> sampler_;
  // The sampler that the passes still out use (every pass out uses the same one), kept so that
  // a new start takes it on.
  std::shared_ptr<SystemSampler> working_;
  int passesOut_ = 0;
  // A tick's sample is out: later ticks are skipped, also across a stop and a start.
  bool sampleOut_ = false;
  // Counts watching periods, so that a sample taken for an earlier one is not delivered.
  std::uint64_t period_ = 0;
  StreamInfo streamInfo_;
  // The watching lines, paced per kind: the peers decide how often they come.
  PacedLog lines_{*main_, 3};
};

}  // namespace tessaranth
