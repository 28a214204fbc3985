#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop_model.h"
#include "platform/ewmh_atom.h"
#include "platform/x_connection.h"
#include "platform/x_properties.h"
#include "platform/x_text_decoder.h"

namespace tessaranth {

// The one EWMH and ICCCM reader and requester over XCB, shared by the desktop layer, the named
// desktop actions and the stream's window look-ups. It interns its atoms once and keeps nothing
// else but Xlib's text conversion for titles in COMPOUND_TEXT (its display opened on the first
// such title), so one helper serves any thread that owns or shares the connection (XCB and Xlib
// are thread-safe).
// Reads wait for the server on the calling thread; reads of many windows are pipelined (all
// requests first, then all replies). Two rules hold for every user: a window's process is
// X-Resource's client id, else _NET_WM_PID (neither: none); a window's frame is its client area
// in root coordinates, without decorations.
class Ewmh {
 public:
  using ClientMessage = std::array<std::uint32_t, 5>;

  // Interns every EwmhAtom in one round trip. `connection` must outlive the helper.
  explicit Ewmh(const XConnection& connection);

  const XConnection& connection() const { return x_; }
  std::uint32_t root() const { return x_.root(); }
  std::uint32_t atom(EwmhAtom which) const { return atoms_[static_cast<std::size_t>(which)]; }
  // Which EwmhAtom a server atom is; nothing for any other.
  std::optional<EwmhAtom> known(std::uint32_t atom) const;

  // A property of at most `maxItems` 32-bit units of value; type 0 takes any. Nothing when the
  // window is gone.
  std::optional<XProperty> property(std::uint32_t window, std::uint32_t name, std::uint32_t type,
                                    std::uint32_t maxItems) const;
  // The items of a format-32 property of `type`; empty when absent.
  std::vector<std::uint32_t> items(std::uint32_t window, EwmhAtom name, std::uint32_t type) const;

  // The window manager's check window when one runs: the root's _NET_SUPPORTING_WM_CHECK names a
  // window whose own _NET_SUPPORTING_WM_CHECK names itself.
  std::optional<std::uint32_t> windowManager() const;
  std::optional<std::uint32_t> activeWindow() const;
  std::vector<std::uint32_t> clientList() const;
  // Bottom to top.
  std::vector<std::uint32_t> stacking() const;

  // The process of each window by the pid rule; nothing for a window with neither.
  std::vector<std::optional<std::int32_t>> pids(const std::vector<std::uint32_t>& windows) const;
  // What the desktop model keeps of each window; nothing for a window that is gone.
  std::vector<std::optional<DesktopClient>> clients(
      const std::vector<std::uint32_t>& windows) const;
  // Frame and map state of each window; nothing for a window that is gone or has no width. Needs
  // no atoms, so callers without a helper use it too.
  static std::vector<std::optional<WindowPlace>> places(const XConnection& connection,
                                                        const std::vector<std::uint32_t>& windows);

  // A 32-bit client message of `type` about `window`, sent to the root window for the window
  // manager. Buffered: flush() sends it. False when the request could not be made.
  bool sendToRoot(std::uint32_t window, EwmhAtom type, const ClientMessage& data) const;
  // The same, waiting for the server's verdict: false on an error.
  bool sendToRootChecked(std::uint32_t window, EwmhAtom type, const ClientMessage& data) const;
  // A WM_PROTOCOLS message (such as WM_DELETE_WINDOW) to the client that owns `window`. Buffered.
  bool sendProtocol(std::uint32_t window, EwmhAtom protocol, std::uint32_t time) const;
  void flush() const;

  // The client state WM_CHANGE_STATE asks for to iconify.
  static constexpr std::uint32_t kIconicState = 3;
  // The source indication of requests from a pager, which window managers obey as the user's.
  static constexpr std::uint32_t kSourcePager = 2;

 private:
  const XConnection& x_;
  std::array<std::uint32_t, kEwmhAtomCount> atoms_{};
  std::unique_ptr<XTextDecoder> text_;
};

}  // namespace tessaranth
