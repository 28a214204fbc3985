#pragma once

#include <QString>

namespace tessaranth::ui {

// Texts that a peer or the network may have chosen are drawn as exactly what they say. Qt's text
// drawing reads U+009C as a separator between length variants and would hide what follows it, so
// these turn it into a visible replacement character.

// Both also hold a text to its first kShownMax UTF-16 units (never between the halves of a
// surrogate pair), ending in "…" when cut: more than any window shows, so that a label that
// measures, wraps or elides its text works on a bounded prefix however long a peer made it.
inline constexpr qsizetype kShownMax = 2048;

// For one-line texts: every line or paragraph break becomes a space.
QString plainLine(const QString& text);

// For wrapping texts: line and paragraph breaks become QChar::LineSeparator, which QTextLayout
// breaks at.
QString plainParagraphs(const QString& text);

}  // namespace tessaranth::ui
