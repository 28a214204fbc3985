#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/monitor.h"
#include "stream/geometry.h"

namespace tessaranth {

// What the display helper process does to the system: create one virtual display offering some
// sizes in points, show one of them, and remove the display again. The RandR implementation is
// RandrVirtualDisplay (platform/randr_screen.h); a scripted one serves the helper's tests.
// Used by the helper's one thread.
class VirtualDisplayBackend {
 public:
  virtual ~VirtualDisplayBackend() = default;

  // Creates the display; nothing when none can be had (the helper answers "ERR create").
  virtual std::optional<DisplayId> create(std::uint32_t serial, Size millimeters,
                                          const std::vector<Size>& sizes) = 0;
  // Offers the sizes and shows the first; false when refused ("ERR apply").
  virtual bool apply() = 0;
  // Shows `points`; false when it cannot.
  virtual bool select(Size points) = 0;
  // Removes the display and everything made for it. Safe to call more than once.
  virtual void destroy() = 0;
};

// The scripted backend, chosen when TESSARANTH_DISPLAY_HELPER_FAKE is set (tests only). Its value
// is a comma-separated list of: "create-fails", "apply-fails", "lowdpi" (the first selection
// fails), "slow=<ms>" (each selection takes that long), "id=<n>" (the display id, default 77).
// Selections succeed for offered sizes only.
std::unique_ptr<VirtualDisplayBackend> makeScriptedVirtualDisplay(const char* script);

// The RandR backend on the session's display ($DISPLAY); its create() fails without X or
// without an output the driver offers for virtual use.
std::unique_ptr<VirtualDisplayBackend> makeRandrVirtualDisplay();

}  // namespace tessaranth
