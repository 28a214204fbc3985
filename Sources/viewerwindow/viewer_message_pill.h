#pragma once

#include <QColor>
#include <QString>

#include "viewerwindow/viewer_pill.h"

namespace tessaranth::ui {

class Led;
class LineLimitedLabel;

// A banner of one sentence over the viewer's picture: a small light in the banner's colour and
// the text, which wraps at 520 points and makes the pill taller rather than being cut. Used for
// the hall-of-mirrors warning, the host's message and the passing notice; the text is plain,
// whatever the host or the network wrote. GUI thread.
class ViewerMessagePill : public ViewerPill {
 public:
  static constexpr qreal kFillOpacity = 0.92;
  static constexpr qreal kEdgeOpacity = 0.4;
  static constexpr int kVerticalInset = 8;
  static constexpr int kSpacing = 9;
  static constexpr qreal kLightSize = 6;
  static constexpr qreal kFontSize = 12;
  static constexpr qreal kMaxTextWidth = 520;

  explicit ViewerMessagePill(const QColor& color, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  QColor color() const { return color_; }
  // The lines the text shows on now.
  QStringList shownLines() const;

 private:
  QColor color_;
  Led* light_;              // owned by this widget through Qt
  LineLimitedLabel* text_;  // owned by this widget through Qt
};

}  // namespace tessaranth::ui
