#pragma once

#include <QString>

namespace tessaranth::ui {

// Opens a web address in the user's default browser. With TESSARANTH_NO_OPEN set (tests, a
// developer instance) it only logs the address. GUI thread.
void openAddress(const QString& address);

}  // namespace tessaranth::ui
