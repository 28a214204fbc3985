#include "ui/system_mark.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/legend.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

// A fixed word, never translated.
const QString kLinux = QStringLiteral("Linux");

}  // namespace

SystemMark::SystemMark(const HostSystem& system, QWidget* parent) : QWidget(parent) {
  // Never truncated, wrapped or stretched by the row around it.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(kLinux);
  setSystem(system);
}

void SystemMark::setSystem(const HostSystem& system) {
  system_ = system;
  applyVisibility();
  updateGeometry();
  update();
}

bool SystemMark::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) applyVisibility();
  return QWidget::event(event);
}

void SystemMark::applyVisibility() {
  // Only inside a row: shown without a parent it would become a window of its own.
  if (!shows()) {
    hide();
  } else if (parentWidget()) {
    show();
  }
}

QSize SystemMark::sizeHint() const {
  if (!shows()) return {0, 0};
  const QFontMetricsF metrics(Legend::font(kTextSize));
  return {static_cast<int>(
              std::ceil(metrics.horizontalAdvance(Legend::shown(kLinux)) + 2 * kSideMargin)),
          static_cast<int>(std::ceil(metrics.height() + 2 * kVerticalMargin))};
}

void SystemMark::paintEvent(QPaintEvent*) {
  if (!shows()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 1-wide line lies inside the capsule's edge.
  painter.setPen(QPen(withAlpha(Vem::teal(), kEdgeOpacity), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(VemButton::capsule(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
  painter.setFont(Legend::font(kTextSize));
  painter.setPen(Vem::teal());
  painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, Legend::shown(kLinux));
}

}  // namespace tessaranth::ui
