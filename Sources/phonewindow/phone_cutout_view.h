#pragma once

#include <QPainterPath>
#include <QWidget>

namespace tessaranth::ui {

// The phone's camera cutouts, filled opaque black above the status card and below the toolbar.
// It takes no clicks: a click on a cutout reaches the frame view underneath. GUI thread.
class PhoneCutoutView : public QWidget {
 public:
  explicit PhoneCutoutView(QWidget* parent);

  // The cutouts in this view's coordinates.
  void setPath(const QPainterPath& path);
  const QPainterPath& path() const { return path_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPainterPath path_;
};

}  // namespace tessaranth::ui
