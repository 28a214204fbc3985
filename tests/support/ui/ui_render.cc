/*
 * Helpers for checking rendered widgets: draw one, read a pixel by its logical position, and keep
 * the picture when the test fails. keepImageOnFailure() looks at the failures so far, so it
 * belongs after the checks.
 */
#include "support/ui/ui_render.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <cstdlib>

#include "ui/offscreen_render.h"

namespace tessaranth::ui::testing {

QImage renderWidget(QWidget& widget, qreal ratio) { return renderOffscreen(widget, ratio); }

QColor pixelAt(const QImage& image, QPointF logicalPoint) {
  const qreal ratio = image.devicePixelRatio();
  // At ratio 2 the point (10.25, 3.5) reads pixel (20, 7). Rounding down matters left of the
  // image: -0.25 becomes -1, which is invalid, where a plain cast would give column 0.
  const int x = static_cast<int>(std::floor(logicalPoint.x() * ratio));
  const int y = static_cast<int>(std::floor(logicalPoint.y() * ratio));
  if (!image.valid(x, y)) return {};
  return image.pixelColor(x, y);
}

void keepImageOnFailure(const QImage& image, const std::string& name) {
  if (!::testing::Test::HasFailure()) return;
  const char* outputs = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR");
  const QString folder = outputs ? QString::fromLocal8Bit(outputs) : QStringLiteral("ui-failures");
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(QString::fromStdString(name) + ".png");
  if (image.save(path)) {
    std::fprintf(stderr, "kept the failing render in %s\n", qPrintable(QDir(path).absolutePath()));
  }
}

}  // namespace tessaranth::ui::testing
