/*
 * Paints a link as bare text and turns a click, whether by mouse or Space, into one call that
 * opens the stored address. Measuring and drawing use the same font and the same Legend::shown()
 * text, so the size hint matches what is painted.
 */
#include "ui/footer_link.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QPainter>
#include <QUrl>
#include <cmath>
#include <cstdlib>

#include "ui/legend.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/log.h"

namespace tessaranth::ui {

FooterLink::FooterLink(const QString& label, const QString& address, QWidget* parent)
    : QAbstractButton(parent), address_(address) {
  setText(label);
  setAccessibleName(label);
  setToolTip(address_);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);  // repaint brighter under the pointer
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

QSize FooterLink::sizeHint() const {
  const QFontMetricsF metrics(Legend::font(kTextSize));
  // Rounded up, then 4 more: a text 41.3 wide asks for 42 + 4 = 46, about 2 spare on each side
  // once centred.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(Legend::shown(text())))) + 4,
          static_cast<int>(std::ceil(metrics.height())) + 4};
}

void FooterLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(Legend::font(kTextSize));
  // isDown() keeps the text bright while Space holds the link down with the pointer elsewhere.
  painter.setPen(underMouse() || isDown() ? Vem::ink() : Vem::ink2());
  painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, Legend::shown(text()));
  if (hasFocus()) VemButton::paintFocusRing(painter, QRectF(rect()));
}

void FooterLink::open() const {
  // Only the variable's presence counts: set to 0, it still keeps the browser closed.
  if (std::getenv("TESSARANTH_NO_OPEN")) {
    Log::info("ui: not opening " + address_.toStdString() + " (TESSARANTH_NO_OPEN)");
    return;
  }
  QDesktopServices::openUrl(QUrl(address_));
}

}  // namespace tessaranth::ui
