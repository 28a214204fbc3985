#pragma once

#include <QWidget>

#include "viewer/host_system.h"

namespace tessaranth::ui {

// The badge beside a remote computer's name that says it is a Linux computer: "LINUX" in the mono
// caption style in teal at 9, with 6 at the sides and 2 above and below, inside a 1-wide capsule
// outline in teal at 0.45. It keeps its size whatever the row around it does. A Mac gets no badge:
// the widget hides, so that a layout gives it neither room nor spacing. The desktop changes
// nothing. GUI thread.
class SystemMark : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kTextSize = 9;
  static constexpr qreal kSideMargin = 6;
  static constexpr qreal kVerticalMargin = 2;
  static constexpr qreal kEdgeOpacity = 0.45;

  explicit SystemMark(const HostSystem& system = {}, QWidget* parent = nullptr);

  void setSystem(const HostSystem& system);
  const HostSystem& system() const { return system_; }
  // Whether the badge is drawn at all.
  bool shows() const { return system_.isLinux(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyVisibility();

  HostSystem system_;
};

}  // namespace tessaranth::ui
