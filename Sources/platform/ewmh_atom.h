#pragma once

#include <cstddef>
#include <string_view>

namespace tessaranth {

// The EWMH and ICCCM atoms the desktop layer reads and sends, besides the ones X predefines
// (WM_NAME, WM_CLASS, WM_HINTS, WM_TRANSIENT_FOR, STRING, ...). Ewmh interns them all at once;
// DesktopModel keeps which of them the window manager lists in _NET_SUPPORTED.
enum class EwmhAtom : unsigned char {
  // Root window properties and requests.
  netSupported,
  netSupportingWmCheck,
  netClientList,
  netClientListStacking,
  netActiveWindow,
  netNumberOfDesktops,
  netCurrentDesktop,
  netShowingDesktop,
  netCloseWindow,
  // Client properties.
  netWmName,
  netWmPid,
  netWmWindowType,
  netWmState,
  netWmDesktop,
  netFrameExtents,
  // Window types, in WindowType's order.
  netWmWindowTypeNormal,
  netWmWindowTypeDialog,
  netWmWindowTypeDesktop,
  netWmWindowTypeDock,
  netWmWindowTypeToolbar,
  netWmWindowTypeMenu,
  netWmWindowTypeUtility,
  netWmWindowTypeSplash,
  netWmWindowTypeDropdownMenu,
  netWmWindowTypePopupMenu,
  netWmWindowTypeTooltip,
  netWmWindowTypeNotification,
  netWmWindowTypeCombo,
  netWmWindowTypeDnd,
  // Window states.
  netWmStateModal,
  netWmStateSticky,
  netWmStateMaximizedVert,
  netWmStateMaximizedHorz,
  netWmStateShaded,
  netWmStateSkipTaskbar,
  netWmStateSkipPager,
  netWmStateHidden,
  netWmStateFullscreen,
  netWmStateAbove,
  netWmStateBelow,
  netWmStateDemandsAttention,
  // ICCCM and text types.
  utf8String,
  compoundText,
  wmProtocols,
  wmDeleteWindow,
  wmTakeFocus,
  wmState,
  wmChangeState,
};

inline constexpr std::size_t kEwmhAtomCount = static_cast<std::size_t>(EwmhAtom::wmChangeState) + 1;

// The atom's name on the server, such as "_NET_ACTIVE_WINDOW".
std::string_view ewmhAtomName(EwmhAtom atom);

}  // namespace tessaranth
