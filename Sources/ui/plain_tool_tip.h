#pragma once

#include <QString>

namespace tessaranth::ui {

// A tooltip that shows exactly its text. Qt renders a tooltip as rich text whenever it looks like
// markup, so a peer's name such as "<b>x</b>" would change how the tooltip reads; such a text is
// escaped and kept on its lines. Other texts come back as they are. Any thread.
QString plainToolTip(const QString& text);

}  // namespace tessaranth::ui
