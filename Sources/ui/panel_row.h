#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

namespace tessaranth::ui {

// One row of a panel: a status light in a 12-wide slot, a one-line title cut with an ellipsis, an
// optional detail that wraps onto as many lines as it needs, and a trailing widget (buttons, a
// switch, a value, a meter) kept at its size hint while the title gives way. Margins 16 at the
// sides and 12 above and below; a row without a light keeps its title where lit rows have theirs.
// Texts are plain. GUI thread.
class PanelRow : public QWidget {
 public:
  static constexpr qreal kSideMargin = 16;
  static constexpr qreal kVerticalMargin = 12;
  static constexpr qreal kSpacing = 12;
  static constexpr qreal kLightSlotWidth = 12;
  static constexpr qreal kLightSize = 7;
  // The light's centre sits this far above the title's baseline.
  static constexpr qreal kLightAboveBaseline = 4.5;
  static constexpr qreal kTextSpacing = 3;
  // Where titles and details begin: margin, light slot and the gap after it.
  static constexpr qreal kTextLeft = kSideMargin + kLightSlotWidth + kSpacing;

  explicit PanelRow(const QString& title = {}, QWidget* parent = nullptr);

  // A light in `color`, lit or dark; clearLight() leaves the slot empty (but still 12 wide).
  void setLight(const QColor& color, bool lit);
  void clearLight();
  std::optional<QColor> light() const { return light_; }
  void setLit(bool lit);
  bool isLit() const { return lit_; }

  void setTitle(const QString& title);
  QString title() const { return title_; }
  // An empty detail means none: the row is then a single line with no gap under the title.
  void setDetail(const QString& detail);
  QString detail() const { return detail_; }
  // Vem::ink2() unless set.
  void setDetailColor(const QColor& color);
  QColor detailColor() const { return detailColor_; }

  // Puts `widget` at the end of the row; the row owns it and deletes the one it replaces. A null
  // widget leaves the end empty (then no spacing is kept for it).
  void setTrailing(QWidget* widget);
  QWidget* trailing() const { return trailing_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // What the row shows of its title at its current width (the ellipsis included).
  QString shownTitle() const;

  static QFont titleFont();   // "Inter" 13.5 medium
  static QFont detailFont();  // "Inter" 11.5 regular

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Geometry;
  Geometry geometryFor(qreal width) const;
  bool hasTrailing() const;
  QSizeF trailingSize() const;
  void placeTrailing();
  void changed();

  std::optional<QColor> light_;
  bool lit_ = false;
  QString title_;
  QString detail_;
  QColor detailColor_;
  QPointer<QWidget> trailing_;  // a child of this row
};

}  // namespace tessaranth::ui
