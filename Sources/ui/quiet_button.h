#pragma once

#include <QAbstractButton>
#include <QString>

namespace tessaranth::ui {

// The low-key text button of the dark views: a label without border or fill, in Vem::ink2(), that
// turns Vem::ink() under the pointer with a faint capsule behind it (white 0.06), stronger while
// pressed (0.1). Only the padded capsule takes clicks. It has no disabled look of its own. It takes
// Tab focus, shows an amber ring while focused, answers Space, and its accessible name is its
// label. The label is plain text. GUI thread.
class QuietButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kFontSize = 12;
  static constexpr qreal kSideMargin = 10;
  static constexpr qreal kVerticalMargin = 6;

  explicit QuietButton(const QString& label = {}, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return label_; }
  bool isHovered() const { return hovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString label_;
  bool hovered_ = false;
};

}  // namespace tessaranth::ui
