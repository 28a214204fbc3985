#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ewmh_atom.h"
#include "platform/x_properties.h"
#include "platform/x_window_frame.h"

namespace tessaranth {

// What the desktop layer knows of the window manager's clients and desktops, as EWMH and ICCCM
// describe them: the value the layer keeps current from PropertyNotify and readers copy. Plain
// values; any thread.

// A client's _NET_WM_WINDOW_TYPE: the first type in its list that EWMH defines; without one,
// NORMAL, or DIALOG for a window with WM_TRANSIENT_FOR.
enum class WindowType : unsigned char {
  normal,
  dialog,
  desktop,
  dock,
  toolbar,
  menu,
  utility,
  splash,
  dropdownMenu,
  popupMenu,
  tooltip,
  notification,
  combo,
  dnd,
};

// The _NET_WM_STATE flags of a client.
struct WindowStates {
  bool modal = false;
  bool sticky = false;
  bool maximizedVert = false;
  bool maximizedHorz = false;
  bool shaded = false;
  bool skipTaskbar = false;
  bool skipPager = false;
  bool hidden = false;  // minimized
  bool fullscreen = false;
  bool above = false;
  bool below = false;
  bool demandsAttention = false;
  bool operator==(const WindowStates&) const = default;
};

// One top-level window that the window manager manages (an entry of _NET_CLIENT_LIST).
struct DesktopClient {
  // _NET_WM_DESKTOP of a window shown on every desktop.
  static constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

  std::uint32_t window = 0;  // the client's own window id
  // The owning process: X-Resource's client id, else _NET_WM_PID; nothing with neither.
  std::optional<std::int32_t> pid;
  WmClass wmClass;
  // _NET_WM_NAME, else WM_NAME (STRING read as Latin-1, COMPOUND_TEXT and other encodings by
  // Xlib), as UTF-8.
  std::string title;
  WindowType type = WindowType::normal;
  std::uint32_t transientFor = 0;  // WM_TRANSIENT_FOR; 0 without one
  WindowStates states;
  std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP, from 0; kAllDesktops for every one
  bool deleteWindow = false;             // WM_PROTOCOLS lists WM_DELETE_WINDOW
  bool takeFocus = false;                // WM_PROTOCOLS lists WM_TAKE_FOCUS
  std::optional<WmState> wmState;
  std::optional<WmHints> hints;

  // Whether this window makes its process a regular app: NORMAL, or DIALOG without
  // WM_TRANSIENT_FOR, and not skip-taskbar.
  bool makesRegular() const;
  // Whether it shows on `desktop` (it has no desktop, is on that one or on every one).
  bool onDesktop(std::optional<std::uint32_t> desktop) const;

  bool operator==(const DesktopClient&) const = default;
};

struct DesktopModel {
  // Whether an EWMH window manager runs: _NET_SUPPORTING_WM_CHECK names a live window that names
  // itself. Without one every other field is empty.
  bool windowManager = false;
  // The atoms the window manager lists in _NET_SUPPORTED.
  std::bitset<kEwmhAtomCount> supported;
  // _NET_CLIENT_LIST order: the order of mapping, oldest first.
  std::vector<DesktopClient> clients;
  // _NET_CLIENT_LIST_STACKING: bottom to top.
  std::vector<std::uint32_t> stacking;
  std::optional<std::uint32_t> activeWindow;  // _NET_ACTIVE_WINDOW, when it is a client
  std::uint32_t desktopCount = 0;             // _NET_NUMBER_OF_DESKTOPS
  std::optional<std::uint32_t> currentDesktop;

  bool supports(EwmhAtom atom) const { return supported.test(static_cast<std::size_t>(atom)); }
  const DesktopClient* client(std::uint32_t window) const;
  // Whether the window manager takes each request of the desktop layer now: it runs, the window
  // is its client, and it lists what the request needs. Closing also needs a window that lists
  // WM_DELETE_WINDOW.
  bool takesActivate(std::uint32_t window) const;
  bool takesShowDesktop(std::uint32_t index) const;
  bool takesIconify(std::uint32_t window) const;
  bool takesClose(std::uint32_t window) const;

  // The clients top first: _NET_CLIENT_LIST_STACKING reversed, then any client it leaves out in
  // _NET_CLIENT_LIST order.
  std::vector<const DesktopClient*> topFirst() const;

  bool operator==(const DesktopModel&) const = default;
};

// A window's place as the server has it now: its frame (the client area in root coordinates)
// and whether it is viewable (mapped, with every ancestor mapped).
struct WindowPlace {
  XWindowFrame frame;
  bool viewable = false;
  bool operator==(const WindowPlace&) const = default;
};

}  // namespace tessaranth
