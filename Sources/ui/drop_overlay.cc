/*
 * Lays a legend and two centred labels over a veil with a dotted frame. The constructor builds the
 * labels once, and setRecipient only replaces their texts with what destination() and where()
 * derive from the recipient's kind and name. Painting does not depend on the recipient: paintEvent
 * hands the widget's rectangle to the static paintSheet, which takes its dots from frameDots.
 */
#include "ui/drop_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPathStroker>
#include <QVBoxLayout>

#include "ui/elided_label.h"
#include "ui/glow_effect.h"
#include "ui/legend.h"
#include "ui/vem.h"

namespace tessaranth::ui {

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(32, 32, 32, 32);
  stack->setSpacing(8);
  // This stretch and the equal one after the last label share the spare height, which keeps the
  // lines in the vertical middle.
  stack->addStretch(1);
  stack->addWidget(new Legend(QStringLiteral("Drop to send"), Vem::amber(), 12), 0,
                   Qt::AlignHCenter);
  destination_ = new ElidedLabel;
  destination_->setFont(vemFont(QStringLiteral("Inter Tight"), 22, QFont::DemiBold));
  destination_->setElideMode(Qt::ElideMiddle);
  destination_->setAlignment(Qt::AlignCenter);
  setTextColour(destination_, Vem::ink());
  stack->addWidget(destination_);
  where_ = new QLabel;
  where_->setTextFormat(Qt::PlainText);
  where_->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  where_->setAlignment(Qt::AlignCenter);
  where_->setWordWrap(true);
  setTextColour(where_, Vem::ink2());
  stack->addWidget(where_);
  stack->addStretch(1);
  // A default recipient has kind nextDevice, so the labels read "To the first device that links"
  // until the first real call.
  setRecipient({});
}

void DropOverlay::setRecipient(const FileRecipient& to) {
  destination_->setFullText(destination(to));
  where_->setText(where(to));
}

QString DropOverlay::destination(const FileRecipient& to) {
  switch (to.kind) {
    case FileRecipient::Kind::phone:
    case FileRecipient::Kind::computer:
      return QStringLiteral("To ") + QString::fromStdString(to.name);
    case FileRecipient::Kind::nextPhone:
      return QStringLiteral("To your phone, when it links");
    case FileRecipient::Kind::nextDevice:
      return QStringLiteral("To the first device that links");
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn here when a
  // Kind is added.
  return {};
}

QString DropOverlay::where(const FileRecipient& to) {
  switch (to.kind) {
    case FileRecipient::Kind::phone:
    case FileRecipient::Kind::nextPhone:
      return QStringLiteral("They land in Downloads \u203A Vembarlow on the phone.");
    case FileRecipient::Kind::computer:
      return QStringLiteral("They land in Downloads \u203A Vembarlow on ") +
             QString::fromStdString(to.name) + QStringLiteral(".");
    case FileRecipient::Kind::nextDevice:
      return QStringLiteral("They land in Downloads \u203A Vembarlow on that device.");
  }
  return {};
}

void DropOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSheet(painter, QRectF(rect()), kVeilOpacity, kFrameInset);
}

QPainterPath DropOverlay::frameDots(const QRectF& area, qreal inset) {
  // Round dots 7 apart, drawn inside the frame's edge.
  const qreal half = kFrameWidth / 2;
  // A stroke straddles its outline, so the outline sits half a pen width further in. With inset 16
  // and width 2.5 it lies at 17.25, and the dots cover 16 to 18.5. The corner radius shrinks by
  // the same 1.25, to 20.75, which leaves the outer edge at 22.
  const QRectF frame = area.adjusted(inset + half, inset + half, -inset - half, -inset - half);
  QPainterPath outline;
  outline.addRoundedRect(frame, kFrameRadius - half, kFrameRadius - half);
  // The round caps make the dots: a dash only 0.1 long gains 1.25 at each end and comes out 2.6 by
  // 2.5. In pen widths the pattern is 0.04 on and 2.8 off.
  QPen pen(Vem::amber(), kFrameWidth, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
  // Qt measures dashes in pen widths.
  pen.setDashPattern({0.1 / kFrameWidth, kDotGap / kFrameWidth});
  QPainterPathStroker stroker(pen);
  return stroker.createStroke(outline);
}

void DropOverlay::paintSheet(QPainter& painter, const QRectF& area, qreal veilOpacity,
                             qreal inset) {
  // The painter belongs to the caller, so its render hints are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(area, withAlpha(Vem::canvas(), veilOpacity));
  const QPainterPath dots = frameDots(area, inset);
  // The glow goes down first so that the dots lie over it at full strength.
  GlowEffect::paintGlow(painter, dots, withAlpha(Vem::amber(), kGlowOpacity), kGlowRadius);
  painter.fillPath(dots, Vem::amber());
  painter.restore();
}

}  // namespace tessaranth::ui
