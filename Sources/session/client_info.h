#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/stream_pipeline_port.h"
#include "wire/json.h"
#include "wire/peer_text.h"

namespace tessaranth {

// Peer text is cut to these many UTF-8 bytes before it is stored, shown or logged (names to
// kMaxPeerName, wire/peer_text.h).
inline constexpr std::size_t kMaxCrashReport = 4000;
inline constexpr std::size_t kMaxPhoneStats = 4000;
// A telemetry value printed in the performance line.
inline constexpr std::size_t kMaxTelemetryValue = 128;

// The keys of a peer's client information that the session reads (the pipeline reads its own).
// Pure; a value of the wrong type takes the key's default.
struct ClientInfo {
  bool pairOnly = false;
  std::optional<std::string> name;  // non-empty, bounded; nothing keeps the current name
  std::string kind = "phone";
  std::optional<std::string> hostId;  // exactly 32 ASCII hex digits, lower-cased
  bool takesImages = false;
  bool takesPieces = false;  // large records in pieces (RecordPieces)
  bool wantsAgents = false;
  std::int64_t build = 1;
  std::optional<std::string> version;
  std::string edition = "personal";

  static ClientInfo read(const JsonValue& object);
};

// What a TELEMETRY object gives: the lines to log, in order, and the callback's figures (no
// callback after a crash report or phone statistics). Pure.
struct TelemetryReport {
  std::vector<std::string> lines;
  std::optional<std::pair<std::int64_t, std::int64_t>> latencyShown;

  static TelemetryReport read(const JsonValue& object, const std::optional<PipelineStages>& stages);
};

}  // namespace tessaranth
