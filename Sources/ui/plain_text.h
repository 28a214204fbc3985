#pragma once

#include <QString>

namespace tessaranth::ui {

// Texts that a peer or the network may have chosen are drawn as exactly what they say. Qt's text
// drawing reads U+009C as a separator between length variants and would hide what follows it, so
// these turn it into a visible replacement character.

// For one-line texts: every line or paragraph break becomes a space.
QString plainLine(const QString& text);

// For wrapping texts: line and paragraph breaks become QChar::LineSeparator, which QTextLayout
// breaks at.
QString plainParagraphs(const QString& text);

}  // namespace tessaranth::ui
