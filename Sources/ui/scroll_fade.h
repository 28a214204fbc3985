#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace tessaranth::ui {

// Content scrolled up fades out over the first `height` points of a scroll area's viewport. It
// draws the window's backdrop over that strip, opaque at the top edge and clear at the bottom,
// which shows exactly what an opacity mask on the content would, without one: a mask (a
// QGraphicsEffect) makes Qt draw the whole scrolled content again for any change inside it,
// where a changed figure should cost only its own card. The backdrop is grabbed again when the
// window or the viewport changes size. Takes no input. GUI thread.
class ScrollFade : public QWidget {
  Q_OBJECT

 public:
  ScrollFade(QWidget& viewport, QWidget& backdrop, int height);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void redraw();

  QPointer<QWidget> backdrop_;
  int height_;
  bool refreshing_ = false;
  bool again_ = false;  // a refresh was asked for while one ran
  QPixmap strip_;       // the backdrop behind the strip, faded from opaque to clear
};

}  // namespace tessaranth::ui
