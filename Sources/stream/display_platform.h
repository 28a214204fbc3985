#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/monitor.h"
#include "stream/geometry.h"

namespace tessaranth {

// One online display as the display controller sees it. On X11 an online display is an active
// RandR output; points are root-window pixels.
struct OnlineDisplay {
  DisplayId id = 0;
  std::string uuid;  // the identity rule of display_identity.h
  bool builtin = false;
  bool main = false;
  DisplayId mirrorOf = 0;  // the display whose picture this one shows; 0 when it shows its own
  Rect bounds;             // in global points
  Size millimeters;        // physical size; 0 x 0 when unknown
  bool operator==(const OnlineDisplay&) const = default;
};

// A running virtual display, held by its helper process (display_helper.h). Used on the display
// controller's queue only.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;

  virtual DisplayId id() const = 0;
  // The sizes in points the helper offers, in the order it was started with.
  virtual const std::vector<Size>& sizes() const = 0;
  virtual bool running() = 0;
  // Switches to one of sizes(); true when the display now shows it. Blocks up to a few seconds.
  virtual bool select(Size points) = 0;
  // Asks the helper to end and makes sure it does; returns at once.
  virtual void terminate() = 0;
  // Waits up to `timeout` for the helper to end; true once it has.
  virtual bool waitForExit(Duration timeout) = 0;
};

// What the display controller needs of the system's display configuration: the online displays,
// the lid, mirroring, virtual displays through the helper process, and change notifications.
// The RandR implementation is RandrDisplayPlatform; tests use a fake. Called on the controller's
// queue only, except the change handler, which may fire on any thread.
class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;

  // The online displays in the system's order, mirrored ones included.
  virtual std::vector<OnlineDisplay> online() = 0;
  // Only a lid that reads closed counts; no lid reads open.
  virtual bool lidClosed() = 0;
  // One change: `target` moves to the origin and becomes the main display, and every source shows
  // its picture. 0 on success, else the system's error code.
  virtual int mirror(DisplayId target, const std::vector<DisplayId>& sources) = 0;
  // Each display shows its own picture again, where it was before mirror(). Results are ignored.
  virtual void unmirror(const std::vector<DisplayId>& displays) = 0;
  // Starts a helper process offering `sizes` (whole points); nothing when no virtual display
  // could be had (the helper's own failure is logged by the launcher).
  virtual std::unique_ptr<VirtualDisplay> launchVirtual(std::uint32_t serial,
                                                        const std::vector<Size>& sizes,
                                                        Size millimeters) = 0;
  // The helper of display `id` has ended (or was given up): removes whatever it left behind,
  // so a killed helper leaves no output or mode on the system.
  virtual void helperEnded(DisplayId id) = 0;
  // Puts back the arrangement saved before this program's first change, if one is saved and
  // still belongs to the running display server; a no-op otherwise.
  virtual void restoreArrangement() = 0;
  // Called on any thread after the arrangement changed; an empty function removes it.
  virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace tessaranth
