#pragma once

#include <QPainterPath>

#include "phone/phone_path.h"

namespace tessaranth::ui {

// The phone frame's toolkit-free path as a QPainterPath, element by element: moves, lines, the
// quarter arcs (each from where the path stands, around its centre) and closes.
QPainterPath toPainterPath(const PhonePath& path);

}  // namespace tessaranth::ui
