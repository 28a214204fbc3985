/*
 * Hands an address to the desktop's URL handler, or only logs it when an environment variable
 * holds that back.
 */
#include "ui/open_address.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>

#include "wire/log.h"

namespace tessaranth::ui {

void openAddress(const QString& address) {
  // Being set is what counts: an empty value or 0 also stops the opening.
  if (std::getenv("TESSARANTH_NO_OPEN")) {
    Log::info("ui: not opening " + address.toStdString() + " (TESSARANTH_NO_OPEN)");
    return;
  }
  QDesktopServices::openUrl(QUrl(address));
}

}  // namespace tessaranth::ui
