/*
 * Builds a sheet of three centred lines once, in the constructor, and paints the veil and frame
 * behind them. The name is fixed at construction, so another host needs another overlay.
 */
#include "viewerwindow/viewer_drop_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/drop_overlay.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/vem.h"

namespace tessaranth::ui {

ViewerDropOverlay::ViewerDropOverlay(const std::string& name, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setAcceptDrops(false);
  auto* stack = new QVBoxLayout(this);
  // 18 for the frame's inset plus 14 gives 32 pixels on each side, which keeps the lines inside
  // the painted frame.
  const int margin = int(kFrameInset) + 14;
  stack->setContentsMargins(margin, margin, margin, margin);
  stack->setSpacing(8);
  // This stretch and the equal one after the last line share the spare height, so the lines stay
  // in the middle.
  stack->addStretch(1);
  caption_ = new Legend(QStringLiteral("Drop to send"), Vem::amber(), 12);
  caption_->setAlignment(Qt::AlignCenter);
  stack->addWidget(caption_);
  destination_ = new ElidedLabel;
  destination_->setFont(vemFont(QStringLiteral("Inter Tight"), 22, QFont::DemiBold));
  // A cut in the middle keeps both the beginning and the end of a long name readable.
  destination_->setElideMode(Qt::ElideMiddle);
  destination_->setAlignment(Qt::AlignCenter);
  destination_->setFullText(destination(name));
  setTextColour(destination_, Vem::ink());
  stack->addWidget(destination_);
  auto* where = new QLabel(landing());
  where->setTextFormat(Qt::PlainText);
  where->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  where->setAlignment(Qt::AlignCenter);
  where->setWordWrap(true);
  setTextColour(where, Vem::ink2());
  stack->addWidget(where);
  stack->addStretch(1);
  // Children take no events either: the whole sheet lets the drag through.
  for (QWidget* child : findChildren<QWidget*>())
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ViewerDropOverlay::destination(const std::string& name) {
  return QStringLiteral("To ") + QString::fromStdString(name);
}

QString ViewerDropOverlay::landing() {
  return QStringLiteral("They land in Downloads \u203a Vembarlow there.");
}

void ViewerDropOverlay::paintEvent(QPaintEvent*) {
  // The labels are child widgets, so Qt draws them after this and over the sheet.
  QPainter painter(this);
  DropOverlay::paintSheet(painter, QRectF(rect()), kVeilOpacity, kFrameInset);
}

}  // namespace tessaranth::ui
