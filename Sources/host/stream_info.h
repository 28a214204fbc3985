#pragma once

#include <optional>

#include "stream/stream_stats.h"
#include "wire/json.h"

namespace tessaranth {

// HostController.streamInfo(for:): the "stream" section that the statistics service adds to a
// session's statistics, built on the main queue from the controller's published figures. A
// figure that is not finite, or too large to round or to become an integer, leaves its key out
// (the rates read 0 instead), so the message never carries a number the JSON writer refuses.
struct StreamInfoInput {
  bool sessionRelayed = false;  // Session.relayed
  bool isLiveSession = false;   // the session is the live link's
  StreamStats stats;            // the published figures
  int phoneLatencyMs = 0;
};
JsonValue streamInfo(const StreamInfoInput& input);

// `value` rounded to `decimals` places, halves away from zero; nothing when the value or the
// result is not finite.
std::optional<double> roundedTo(double value, int decimals);

}  // namespace tessaranth
