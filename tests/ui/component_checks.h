#pragma once

// Small checks shared by the component tests: a background-free parent to render components in
// (so their glows show around them) and colour comparisons on premultiplied values.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessaranth::ui::testing {

// A top-level widget paints its palette's window colour when rendered; this one paints nothing, and
// graphics effects (which Qt does not draw on top-level widgets) work on its children.
class RenderHost : public QWidget {
 public:
  explicit RenderHost(QSize size) {
    setAttribute(Qt::WA_NoSystemBackground);
    resize(size);
  }
  // Puts `child` at `position` at its size hint (or the size it already has when `keepSize`).
  template <class T>
  T* place(T* child, QPoint position, bool keepSize = false) {
    child->setParent(this);
    if (!keepSize) child->resize(child->sizeHint());
    child->move(position);
    child->show();
    return child;
  }
};

inline QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// `top` drawn over `bottom` (source over).
inline QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
  if (a <= 0) return QColor(0, 0, 0, 0);
  const auto channel = [&](double t, double b) {
    return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a;
  };
  return QColor::fromRgbF(static_cast<float>(channel(top.redF(), bottom.redF())),
                          static_cast<float>(channel(top.greenF(), bottom.greenF())),
                          static_cast<float>(channel(top.blueF(), bottom.blueF())),
                          static_cast<float>(a));
}

inline std::string describe(const QColor& c) {
  return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
         std::to_string(c.blue()) + ", " + std::to_string(c.alphaF()) + ")";
}

// Equal within `tolerance` on each premultiplied 8-bit channel, which is what a render stores.
inline ::testing::AssertionResult sameColour(const QColor& actual, const QColor& expected,
                                             int tolerance = 3) {
  if (!actual.isValid()) return ::testing::AssertionFailure() << "no pixel there";
  const auto pre = [](const QColor& c, double channel) { return channel * c.alphaF() * 255; };
  const double diffs[] = {
      pre(actual, actual.redF()) - pre(expected, expected.redF()),
      pre(actual, actual.greenF()) - pre(expected, expected.greenF()),
      pre(actual, actual.blueF()) - pre(expected, expected.blueF()),
      (actual.alphaF() - expected.alphaF()) * 255,
  };
  for (double diff : diffs) {
    if (std::abs(diff) > tolerance) {
      return ::testing::AssertionFailure()
             << describe(actual) << " where " << describe(expected) << " was expected";
    }
  }
  return ::testing::AssertionSuccess();
}

// A visible tint of `color`: some coverage, and the hue of `color` once unpremultiplied.
inline ::testing::AssertionResult tintedWith(const QColor& actual, const QColor& color) {
  if (!actual.isValid()) return ::testing::AssertionFailure() << "no pixel there";
  if (actual.alphaF() < 0.04) {
    return ::testing::AssertionFailure() << describe(actual) << " is not lit";
  }
  const int tolerance = 30;
  if (std::abs(actual.red() - color.red()) > tolerance ||
      std::abs(actual.green() - color.green()) > tolerance ||
      std::abs(actual.blue() - color.blue()) > tolerance) {
    return ::testing::AssertionFailure()
           << describe(actual) << " is not a tint of " << describe(color);
  }
  return ::testing::AssertionSuccess();
}

inline bool transparentEverywhere(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) != 0) return false;
    }
  }
  return true;
}

}  // namespace tessaranth::ui::testing
