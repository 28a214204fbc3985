#pragma once

#include <functional>

#include "phonewindow/phone_frame_view.h"

namespace tessaranth::ui {

// What builds the phone window's overlays on a frame view: the toolbar, whose phone keys send
// phoneNav through the view's send and whose window buttons are the view's actions, and the
// status card with its lock card. Each build copies the actions the view holds at that moment.
PhoneFrameView::OverlayMaker phoneOverlayMaker();

}  // namespace tessaranth::ui
