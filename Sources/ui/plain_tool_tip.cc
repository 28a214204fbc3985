/*
 * Wraps a text in escaped HTML only when Qt would take it for markup.
 */
#include "ui/plain_tool_tip.h"

#include <QTextDocument>

#include "ui/plain_text.h"

namespace tessaranth::ui {

QString plainToolTip(const QString& text) {
  const QString line = plainLine(text);
  if (!Qt::mightBeRichText(line)) return line;
  // pre-wrap keeps runs of spaces, which HTML would collapse.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + line.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace tessaranth::ui
