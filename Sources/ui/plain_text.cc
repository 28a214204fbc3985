/*
 * Copies a bounded prefix of a text unit by unit, replacing U+009C and line breaks; the two public
 * functions differ only in what a break becomes.
 */
#include "ui/plain_text.h"

namespace tessaranth::ui {
namespace {

constexpr char16_t kStringTerminator = 0x9c;

bool isBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
         c == u'\v' || c == u'\f' || c == QChar(0x85);
}

QString replaced(const QString& text, QChar breakWith) {
  qsizetype end = text.size();
  if (end > kShownMax) {
    end = kShownMax;
    // A high surrogate in the last kept place would lose its other half, so 2047 units stay
    // instead of 2048.
    if (text[end - 1].isHighSurrogate()) --end;
  }
  QString result;
  // The extra unit is room for the ellipsis.
  result.reserve(end + 1);
  for (qsizetype i = 0; i < end; ++i) {
    const QChar c = text[i];
    if (c == QChar(kStringTerminator)) {
      result += QChar(QChar::ReplacementCharacter);
    } else if (c == u'\r' && i + 1 < end && text[i + 1] == u'\n') {
      continue;  // one break for a CR LF pair
    } else if (isBreak(c)) {
      result += breakWith;
    } else {
      result += c;
    }
  }
  if (end < text.size()) result += QChar(0x2026);
  return result;
}

}  // namespace

QString plainLine(const QString& text) { return replaced(text, u' '); }

QString plainParagraphs(const QString& text) { return replaced(text, QChar::LineSeparator); }

}  // namespace tessaranth::ui
