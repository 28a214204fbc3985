#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "stream/display_list.h"
#include "stream/display_mode.h"
#include "stream/display_platform.h"
#include "wire/json.h"

namespace tessaranth {

// Decides which display a stream captures and reshapes the arrangement for the peer: `mirror`
// streams a real display (or, with none usable, an anchor virtual display the size of the
// built-in panel that the closed panel mirrors); `fit` makes every real display mirror a virtual
// display shaped like the peer; `extend` adds that virtual display beside the real ones. Virtual
// displays live in a helper process that the controller starts, reuses, resizes and ends.
// Arrangement changes are debounced by 0.6 s before the owner hears of them.
//
// Queue: every decision and change runs on `queue()` ("tessaranth.displays"); target() may block
// it for seconds while a helper starts. virtualID() may be read from any thread.
class DisplayController : public std::enable_shared_from_this<DisplayController> {
 public:
  // Access to the user defaults for "builtinPoints", so the defaults store can be wired in by the
  // owner. `read` answers nothing for a missing key.
  struct Defaults {
    std::function<std::optional<JsonValue>(std::string_view key)> read;
    std::function<void(std::string_view key, const JsonValue& value)> write;
  };

  // Creates the controller, reads "builtinPoints", and schedules on the queue: putting back an
  // arrangement left over by a crashed run, then remembering the built-in panel.
  static std::shared_ptr<DisplayController> make(std::shared_ptr<Executor> queue,
                                                 std::shared_ptr<DisplayPlatform> platform,
                                                 Defaults defaults);
  ~DisplayController();
  DisplayController(const DisplayController&) = delete;
  DisplayController& operator=(const DisplayController&) = delete;

  Executor& queue() const { return *queue_; }

  // The owner's handler, called on the queue at most once per burst of arrangement changes.
  // Set once right after make().
  void setOnTopologyChange(std::function<void()> handler);

  // The display to capture, or nothing. On the queue only.
  std::optional<DisplayId> target(DisplayMode mode, const std::optional<Viewport>& viewport,
                                  double uiScale, const DisplayChoice& choice);
  // Asynchronously: undoes mirroring, removes the virtual display and puts back the saved
  // arrangement. The owner calls it when the live stream ends, when no live link remains and at
  // quit (then waiting on the queue for it).
  void teardown();

  // The displays a peer may choose among, leaving out `excluding`: mirrored displays stay out
  // unless they mirror the excluded one; when that leaves nothing, the list before that step.
  static std::vector<DisplayId> pickable(const std::vector<OnlineDisplay>& online, bool lidClosed,
                                         std::optional<DisplayId> excluding);

  // The virtual display while one exists; any thread, possibly one change old.
  std::optional<DisplayId> virtualID() const;

  // The built-in panel's size in points and millimetres as last seen with the lid open.
  struct Builtin {
    Size points{1728, 1117};
    Size millimeters{345, 223};
    bool operator==(const Builtin&) const = default;
  };
  Builtin lastBuiltin() const { return lastBuiltin_; }  // on the queue

  static constexpr std::string_view kBuiltinPointsKey = "builtinPoints";
  static constexpr std::uint32_t kProductId = 0x5453;

 private:
  enum class Role { anchor, phone };

  DisplayController(std::shared_ptr<Executor> queue, std::shared_ptr<DisplayPlatform> platform,
                    Defaults defaults);
  void start();
  void rememberBuiltin();
  void scheduleTopologyChange();
  std::vector<OnlineDisplay> usableDisplays(const std::vector<OnlineDisplay>& online,
                                            bool lidClosed) const;
  void unmirror();
  void destroyVirtual();
  std::optional<DisplayId> ensureVirtual(Role role, std::vector<Size> sizes, Size millimeters);
  void mirror(const std::vector<DisplayId>& displays, DisplayId target);
  void setVirtualID(std::optional<DisplayId> id);

  std::shared_ptr<Executor> queue_;
  std::shared_ptr<DisplayPlatform> platform_;
  Defaults defaults_;
  std::unique_ptr<VirtualDisplay> virtual_;
  std::optional<Role> virtualRole_;
  std::vector<DisplayId> mirrored_;
  std::optional<MonoTime> lastMirrorAttempt_;
  TimerHandle debounce_;
  Builtin lastBuiltin_;
  std::function<void()> onTopologyChange_;
  // Presence in bit 32, the id in the low 32 bits: one atomic value for readers on other queues.
  std::atomic<std::uint64_t> virtualId_{0};
};

}  // namespace tessaranth
