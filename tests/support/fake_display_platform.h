#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/display_platform.h"

namespace tessaranth::test {

// An in-memory display arrangement for the display controller: online displays, a lid, mirroring
// that follows mirror()/unmirror() (or fails with a chosen code), and helpers that come and go.
// Records every call, so tests see what the controller asked of the system.
class FakeDisplayPlatform final : public DisplayPlatform {
 public:
  struct Helper {
    std::uint32_t serial = 0;
    std::vector<Size> sizes;
    Size millimeters;
    DisplayId id = 0;
    bool running = true;
    bool terminated = false;
    std::vector<Size> selects;
  };

  std::vector<OnlineDisplay> displays;
  bool lid = false;
  int mirrorError = 0;  // returned by mirror(); non-zero leaves the displays unmirrored
  bool launchFails = false;
  bool selectFails = false;
  DisplayId nextVirtualId = 100;

  std::vector<std::pair<DisplayId, std::vector<DisplayId>>> mirrorCalls;
  std::vector<std::vector<DisplayId>> unmirrorCalls;
  std::vector<std::shared_ptr<Helper>> helpers;  // every launch, in order
  std::vector<DisplayId> ended;
  int restores = 0;

  // Fires the change handler as the system would, from the caller's thread.
  void notifyChange();
  std::shared_ptr<Helper> liveHelper() const;

  std::vector<OnlineDisplay> online() override;
  bool lidClosed() override { return lid; }
  int mirror(DisplayId target, const std::vector<DisplayId>& sources) override;
  void unmirror(const std::vector<DisplayId>& ids) override;
  std::unique_ptr<VirtualDisplay> launchVirtual(std::uint32_t serial,
                                                const std::vector<Size>& sizes,
                                                Size millimeters) override;
  void helperEnded(DisplayId id) override;
  void restoreArrangement() override { ++restores; }
  void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  std::function<void()> handler_;
};

// A plain display for the fake: id, bounds, and whether it is built in or main.
OnlineDisplay fakeDisplay(DisplayId id, Rect bounds, bool builtin = false, bool main = false,
                          Size millimeters = {});

}  // namespace tessaranth::test
