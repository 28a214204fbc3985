#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <string>

namespace tessaranth::ui::testing {

// The program's own off-screen renderer (ui/offscreen_render.h), so that tests see what the
// snapshot pictures show.
QImage renderWidget(QWidget& widget, qreal ratio = 2.0);

// The colour at a point given in logical coordinates (scaled by the image's pixel ratio).
// Out of the image: an invalid QColor.
QColor pixelAt(const QImage& image, QPointF logicalPoint);

// Saves `image` as <name>.png in the test output folder (TEST_UNDECLARED_OUTPUTS_DIR, else
// "ui-failures" in the working folder) when the running test has failed so far.
void keepImageOnFailure(const QImage& image, const std::string& name);

}  // namespace tessaranth::ui::testing
