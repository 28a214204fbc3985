#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

namespace tessaranth::ui::testing {

// The item of a bar menu with this title; null when there is none.
inline QAction* menuItem(QMenu& menu, const QString& title) {
  for (QAction* entry : menu.actions()) {
    if (entry->text() == title) return entry;
  }
  return nullptr;
}

}  // namespace tessaranth::ui::testing
