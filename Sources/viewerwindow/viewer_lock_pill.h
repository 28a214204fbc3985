#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "viewerwindow/viewer_pill.h"

class QLabel;
class QLineEdit;

namespace tessaranth::ui {

class Legend;
class Led;
class VemButton;

// The banner of a locked host: "NAME is locked", a masked password field, "Unlock" and the
// host's last answer. Return in the field and the button do the same: hand the password to
// `onUnlock`, then empty the field. The password is never logged and never kept after an
// attempt, and the field takes at most 1 KiB of it (UTF-8). Keys typed into the field stay
// there: the picture sends keys only while it has the focus. GUI thread.
class ViewerLockPill : public ViewerPill {
 public:
  static constexpr qreal kFillOpacity = 0.94;
  static constexpr qreal kEdgeOpacity = 0.4;
  static constexpr int kVerticalInset = 8;
  static constexpr int kSpacing = 10;
  static constexpr qreal kLightSize = 7;
  static constexpr qreal kFontSize = 12;
  static constexpr int kFieldWidth = 150;
  static constexpr int kMaxPasswordBytes = 1024;
  static constexpr qreal kResultSize = 10.5;

  // `onUnlock` gets each attempt's password (possibly empty: the session then sends nothing).
  explicit ViewerLockPill(std::function<void(const std::string& password)> onUnlock,
                          QWidget* parent = nullptr);

  void setName(const QString& name);
  // The host's last answer to an attempt: "done" for success, anything else for failure.
  void setResult(const std::optional<std::string>& result);

  QString title() const;
  QLineEdit& field() const { return *field_; }
  VemButton& unlockButton() const { return *unlock_; }
  // The answer shown ("Unlocked" or "Didn't work"), empty while none is.
  QString shownResult() const;
  Legend& result() const { return *result_; }

  // Runs the unlock steps with what the field holds.
  void unlock();

 private:
  std::function<void(const std::string&)> onUnlock_;
  Led* light_;  // all owned by this widget through Qt
  QLabel* title_;
  QLineEdit* field_;
  VemButton* unlock_;
  Legend* result_;
};

}  // namespace tessaranth::ui
