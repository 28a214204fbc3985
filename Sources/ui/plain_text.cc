#include "ui/plain_text.h"

namespace tessaranth::ui {
namespace {

constexpr char16_t kStringTerminator = 0x9c;

bool isBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
         c == u'\v' || c == u'\f' || c == QChar(0x85);
}

QString replaced(const QString& text, QChar breakWith) {
  QString result;
  result.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QChar(kStringTerminator)) {
      result += QChar(QChar::ReplacementCharacter);
    } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      continue;  // one break for a CR LF pair
    } else if (isBreak(c)) {
      result += breakWith;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

QString plainLine(const QString& text) { return replaced(text, u' '); }

QString plainParagraphs(const QString& text) { return replaced(text, QChar::LineSeparator); }

}  // namespace tessaranth::ui
