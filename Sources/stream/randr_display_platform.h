#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/event_fd.h"
#include "platform/randr_screen.h"
#include "platform/x11_displays.h"
#include "stream/display_helper.h"
#include "stream/display_identity.h"
#include "stream/display_platform.h"

namespace tessaranth {

// The display platform on X11: online displays are the active RandR outputs (display_identity.h);
// a display mirrors another when it shows the same screen area, the group's primary (else its
// first output) being the one mirrored; mirroring moves the target to the origin, makes it
// primary and shows its area on each source, with a scaling CRTC transform where the sizes
// differ (drivers without transforms fail the change); unmirroring puts back the arrangement
// from before. Virtual displays come from the helper process. Every change is preceded by saving
// the arrangement (display_arrangement_store.h). Used on the display controller's queue; the
// change handler runs on the watcher's own thread.
class RandrDisplayPlatform final : public DisplayPlatform {
 public:
  RandrDisplayPlatform(std::shared_ptr<XConnection> connection, std::filesystem::path supportFolder,
                       DisplayHelper::LaunchOptions helperOptions = {},
                       std::function<std::optional<bool>()> lid = {});
  ~RandrDisplayPlatform() override;

  std::vector<OnlineDisplay> online() override;
  bool lidClosed() override;
  int mirror(DisplayId target, const std::vector<DisplayId>& sources) override;
  void unmirror(const std::vector<DisplayId>& displays) override;
  std::unique_ptr<VirtualDisplay> launchVirtual(std::uint32_t serial,
                                                const std::vector<Size>& sizes,
                                                Size millimeters) override;
  void helperEnded(DisplayId id) override;
  void restoreArrangement() override;
  void setChangeHandler(std::function<void()> handler) override;

  // The mirror rule on its own: for each output, the output it mirrors (0 for none).
  static std::vector<DisplayId> mirrorsOf(const std::vector<XDisplayOutput>& outputs);
  // The outputs as online displays, from their descriptions (describe(), in the same order);
  // without physical sizes.
  static std::vector<OnlineDisplay> onlineOf(const std::vector<XDisplayOutput>& outputs,
                                             const std::vector<StreamDisplay>& described);

 private:
  void watch();

  std::shared_ptr<XConnection> connection_;
  RandrScreen screen_;
  X11Displays displays_;
  std::filesystem::path folder_;
  DisplayHelper::LaunchOptions helperOptions_;
  std::function<std::optional<bool>()> lid_;
  std::optional<RandrArrangement> beforeMirror_;

  std::mutex handlerMutex_;
  std::function<void()> handler_;
  EventFd stop_;
  std::thread watcher_;
};

}  // namespace tessaranth
