#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "platform/monitor.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth {

// Defined by the stream subsystem, which is built after the session; the session only passes it
// on to its owner.
struct StreamStats;

// The pipeline's per-stage times over its last summary window, in seconds; the session logs them
// beside the phone's telemetry.
struct PipelineStages {
  double capture = 0;
  double crop = 0;
  double wait = 0;
  double encode = 0;
  double encodeP95 = 0;
  int frames = 0;
  bool operator==(const PipelineStages&) const = default;
};

// A DISPLAYS message the pipeline has built for the session to send, with what its log line
// names: the displays listed, the one shown (0: one that is not listed, such as the virtual one)
// and the preferred display's uuid.
struct DisplaysAnnouncement {
  Bytes payload;
  int count = 0;
  DisplayId showing = 0;
  std::optional<std::string> preferred;
};

// What a session hands to the pipeline it creates. Every closure holds the session weakly and is
// called on the session's queue.
struct StreamPipelineWiring {
  std::shared_ptr<Executor> queue;  // the session's queue, where the pipeline lives
  bool relayed = false;
  // The transport's backlog in bytes (0 once the session is gone).
  std::function<std::size_t()> pendingBytes;
  // One record to the peer (dropped once the session is gone or not established).
  std::function<void(MsgType, Bytes)> send;
  // A target display was applied; `newChoice` when it carries out a display choice newer than
  // the last one applied (the peer's selection or a follow).
  std::function<void(DisplayId display, bool newChoice)> onTarget;
  // The display list is ready to be sent.
  std::function<void(DisplaysAnnouncement)> onDisplays;
  std::function<void(const StreamStats&)> onStats;
  // A status with these extra keys (the pipeline's user-facing messages).
  std::function<void(JsonValue extra)> onStatus;
};

// The session's view of its stream pipeline: the calls the record dispatch and the session's
// services make. The stream subsystem implements it; the host makes one per session through
// HostServices::makePipeline. Confined to the session's queue. Payloads the pipeline parses
// itself (VIEW_REGION, DISPLAY_SELECT) arrive as the peer's raw bytes.
class StreamPipelinePort {
 public:
  virtual ~StreamPipelinePort() = default;

  // The bit rate a pipeline starts at is lowered to at most this on a relayed link.
  static constexpr std::int64_t kRelayStartBitrate = 8'000'000;
  virtual void limitStartingBitrate(std::int64_t bitsPerSecond) = 0;

  // The client information object and a SETTINGS object, already parsed.
  virtual void configure(const JsonValue& clientInfo) = 0;
  virtual void updateSettings(const JsonValue& settings) = 0;
  // The VIEWPORT message; the session has dropped sides below 200.
  virtual void updateViewport(std::uint32_t width, std::uint32_t height, std::uint32_t dpi) = 0;
  // The VIEW_REGION payload; false when it does not parse or fails its sanity test (dropped).
  virtual bool updateView(ByteView payload) = 0;
  // The DISPLAY_SELECT payload: how its choice reads in a log line (the uuid, else the id in
  // decimal, else "main"), and the choice itself.
  virtual std::string describeChoice(ByteView payload) const = 0;
  virtual void select(ByteView payload) = 0;
  virtual void ack(std::uint32_t frameId) = 0;
  virtual void requestKeyframe() = 0;
  // Follows the user's focus to a display; true when the stream switched to it.
  virtual bool follow(DisplayId display) = 0;
  // The displays changed: re-plan.
  virtual void displaysChanged() = 0;
  virtual void stop() = 0;

  // Whether the peer's settings have video on.
  virtual bool videoOn() const = 0;
  // The display mode's wire name ("mirror", "fit", "extend"), for STATUS.
  virtual std::string displayMode() const = 0;
  virtual std::optional<PipelineStages> lastStages() const = 0;
};

}  // namespace tessaranth
