#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace tessaranth::ui {

// The question before a paired phone or computer is forgotten, one for the devices panel and the
// connect window's computers: a window-modal box over `parent` titled "Vembarlow", asking
// "Forget <name>?" with the name cut in the middle to kNameWidth, the text `message` makes for
// that shown name below it, both as plain text whatever they look like; a destructive "Forget"
// and "Cancel", the default and Escape. Whatever closes the box calls `closed` once, with true
// only when "Forget" closed it, and not after `parent` is gone. The box is open when this
// returns and deletes itself once closed. GUI thread.
class ForgetConfirmation {
 public:
  // The longest a name may be in the question, in logical pixels.
  static constexpr int kNameWidth = 320;

  ForgetConfirmation() = delete;

  static QString title(const QString& name);
  static QMessageBox* open(QWidget* parent, const QString& name,
                           const std::function<QString(const QString& shownName)>& message,
                           std::function<void(bool forget)> closed);
};

}  // namespace tessaranth::ui
