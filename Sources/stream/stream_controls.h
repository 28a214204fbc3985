#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/monitor.h"
#include "stream/display_list.h"
#include "stream/display_mode.h"
#include "stream/region_planner.h"
#include "stream/stream_settings.h"
#include "stream/view_request.h"

namespace tessaranth {

// What a streaming peer has asked of the stream: its settings, screen, decoders, view and display
// choice, kept by the pipeline and changed only through the entry points below. Each entry point
// returns what the pipeline must do about the change; none reports an error, since input that
// does not fit is ignored or clamped. Confined to the session's queue.
class StreamControls {
 public:
  // What the pipeline does after an entry point.
  struct Effect {
    bool replan = false;     // reconfigure()
    bool applyView = false;  // a moved view: apply at once when idle with a target and a size,
                             // else reconfigure()
    bool forceKey = false;   // force a key frame and send the latest picture again
    bool forgetAnnounced = false;  // the display list is announced again
    bool forgetSent = false;       // the cursor shape and the display size are sent again
    bool operator==(const Effect&) const = default;
  };

  static constexpr std::int64_t kDefaultMaxDecodePixels = 16'588'800;
  static constexpr int kDefaultDpi = 400;
  static constexpr int kMinViewportSide = 200;

  // The client information object (already parsed).
  Effect configure(const JsonValue& clientInfo);
  // A settings object (already parsed).
  Effect updateSettings(const JsonValue& object);
  // The VIEWPORT message; the caller has dropped sides below 200. Stored clamped.
  Effect updateViewport(const Viewport& viewport);
  // A parsed VIEW_REGION; `now` is the media clock in seconds, for the pan estimate.
  Effect updateView(const ViewRequest& view, double now);
  // A DISPLAY_SELECT choice.
  Effect select(const DisplayChoice& choice);
  // Following the user's focus to display `id`; true when the stream switches to it. `target` is
  // the display streamed now; `pickable` the displays a peer may choose, with their UUIDs.
  bool follow(DisplayId id, std::optional<DisplayId> target,
              const std::vector<std::pair<DisplayId, std::string>>& pickable);

  const StreamSettings& settings() const { return settings_; }
  const std::optional<Viewport>& viewport() const { return viewport_; }
  const std::set<std::string>& decoders() const { return decoders_; }
  std::int64_t maxDecodePixels() const { return maxDecodePixels_; }
  bool localCursor() const { return localCursor_; }
  bool regionClient() const { return regionClient_; }
  const std::optional<ViewRequest>& view() const { return view_; }
  bool displaysClient() const { return displaysClient_; }
  const DisplayChoice& choice() const { return choice_; }
  int choiceSeq() const { return choiceSeq_; }
  const RegionPlanner::Motion& motion() const { return motion_; }

 private:
  StreamSettings settings_;
  std::optional<Viewport> viewport_;
  std::set<std::string> decoders_{"avc"};
  std::int64_t maxDecodePixels_ = kDefaultMaxDecodePixels;
  bool localCursor_ = false;
  bool regionClient_ = false;
  std::optional<ViewRequest> view_;
  bool displaysClient_ = false;
  DisplayChoice choice_;
  int choiceSeq_ = 0;
  RegionPlanner::Motion motion_;
};

}  // namespace tessaranth
