#pragma once

#include <QImage>
#include <QWidget>

namespace tessaranth::ui {

// The largest picture side in device pixels that an off-screen render allocates.
inline constexpr int kOffscreenMaxSide = 16384;

// Renders `widget` as laid out at its current size into an ARGB32_Premultiplied image of
// size × ratio device pixels, with device pixel ratio `ratio`, cleared to transparent first.
// The palette's window colour is not painted: only what the widgets paint themselves, children
// included (widgets with autoFillBackground still fill). A null image when the widget is empty,
// when a side would pass kOffscreenMaxSide pixels or the ratio is not a positive number. The
// snapshot pictures and the window tests share this one renderer. GUI thread.
QImage renderOffscreen(QWidget& widget, qreal ratio = 2.0);

}  // namespace tessaranth::ui
