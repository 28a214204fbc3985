/*
 * Shows a message beside a light in a pill whose edge is a fainter shade of the light's colour,
 * with the text held to a maximum width.
 */
#include "viewerwindow/viewer_message_pill.h"

#include <QHBoxLayout>

#include "ui/led.h"
#include "ui/line_limited_label.h"
#include "ui/vem.h"

namespace tessaranth::ui {

ViewerMessagePill::ViewerMessagePill(const QColor& color, QWidget* parent)
    : ViewerPill(kFillOpacity, withAlpha(color, kEdgeOpacity), kVerticalInset, kSpacing, parent),
      color_(color),
      light_(new Led(color, true, kLightSize, this)),
      text_(new LineLimitedLabel(vemFont(QStringLiteral("Inter"), kFontSize), Vem::ink(), 0,
                                 kMaxTextWidth, this)) {
  text_->setAlignment(Qt::AlignLeft);
  row().addWidget(light_, 0, Qt::AlignVCenter);
  row().addWidget(text_, 0, Qt::AlignVCenter);
}

void ViewerMessagePill::setText(const QString& text) {
  text_->setText(text);
  // Assistive tools get the whole message here, whatever lines the label shows.
  setAccessibleName(text);
}

QString ViewerMessagePill::text() const { return text_->text(); }

// The lines as the label shows them, whereas text() gives back the label's text.
QStringList ViewerMessagePill::shownLines() const { return text_->shownLines(); }

}  // namespace tessaranth::ui
