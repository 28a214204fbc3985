#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;

namespace tessaranth::ui {

// The capsule behind every viewer banner: a dark fill (#0E0F12 at a banner's opacity) with a
// 1-point border inside its edge, around a row of the banner's items. The banners differ only
// in the row, the fill's opacity, the border's colour and the row's insets. GUI thread.
class ViewerPill : public QWidget {
 public:
  static constexpr int kSideInset = 14;

  ViewerPill(qreal fillOpacity, const QColor& edge, int verticalInset, int spacing,
             QWidget* parent = nullptr);

  QColor fill() const;
  QColor edge() const { return edge_; }
  void setEdge(const QColor& edge);

 protected:
  QHBoxLayout& row() const { return *row_; }
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal fillOpacity_;
  QColor edge_;
  QHBoxLayout* row_;  // owned by this widget through Qt
};

}  // namespace tessaranth::ui
