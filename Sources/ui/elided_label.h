#pragma once

#include <QLabel>
#include <QString>

namespace tessaranth::ui {

// A one-line plain-text label that gives way when its row is short: it shows as much of its text
// as fits and ends it with an ellipsis, and asks for no width beyond one ellipsis. The text may
// be selectable; what is shown is what is selected and copied. GUI thread.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text (one line; breaks become spaces).
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  // Whether the whole text shows at the current width.
  bool isElided() const { return text() != full_; }
  // Where the ellipsis goes: at the end unless set (a name or an address keeps both its ends
  // with Qt::ElideMiddle).
  void setElideMode(Qt::TextElideMode mode);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString full_;
  Qt::TextElideMode mode_ = Qt::ElideRight;
};

}  // namespace tessaranth::ui
