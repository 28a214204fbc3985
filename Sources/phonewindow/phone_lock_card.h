#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "phone/phone_chrome_model.h"

class QBoxLayout;
class QLineEdit;
class QScrollArea;

namespace tessaranth::ui {

class DotRing;
class LineLimitedLabel;
class QuietButton;
class VemButton;
class VemToggle;

// What the status card shows while the phone is locked: the lock's state, the entry for its PIN,
// password or pattern when one must be typed, the option to remember it in this computer's
// keyring, the phone's last refusal, and the buttons that unlock, close or forget the remembered
// secret, and why the last secret to remember was not kept. Its own state (the typed secret, the
// remember option, the focus) starts afresh with each card; the typed secret is never logged, goes
// to `unlock` exactly as typed, is cleared after each send and when the card hides, and is held to
// 1 KiB of UTF-8. Without a keyring service the remember option is off and disabled; it turns on
// when one comes. When the keyring cannot give the remembered secret, the entry asks for it this
// time, without the remember option: the remembered one stays.
//
// Every word shows at every size the phone window can take: the texts wrap at the card's width,
// the entry narrows to it, the buttons stack when they no longer fit side by side, and what is
// still too tall for the card scrolls. GUI thread.
class PhoneLockCard : public QWidget {
 public:
  struct Callbacks {
    std::function<void(std::optional<std::string> secret, bool remember)> unlock;
    std::function<void()> forget;
    std::function<void()> close;
  };
  static constexpr int kMaxSecretBytes = 1024;

  PhoneLockCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent = nullptr);

  // The unlock request of the "Unlock" button and of Return in the entry.
  void submit();

  // A secret must be typed: the phone lets this computer unlock it, has a code, and none is
  // remembered, or the keyring could not give the remembered one.
  bool typing() const;
  // The secret is typed in place of a remembered one that the keyring could not give.
  bool typingOnce() const;

  QLineEdit* entry() const { return entry_; }
  VemToggle* rememberToggle() const { return remember_; }
  QWidget* rememberRow() const { return rememberRow_; }
  LineLimitedLabel* rememberLabel() const { return rememberLabel_; }
  VemButton* unlockButton() const { return unlockButton_; }
  VemButton* closeButton() const { return closeButton_; }
  QuietButton* forgetButton() const { return forgetButton_; }
  DotRing* ring() const { return ring_; }
  QWidget* lockSymbol() const { return symbol_; }
  bool ringRunning() const { return ringTimer_.isActive(); }
  // The caption, in capitals.
  LineLimitedLabel* legend() const { return legend_; }
  LineLimitedLabel* title() const { return title_; }
  LineLimitedLabel* detail() const { return detail_; }
  LineLimitedLabel* error() const { return error_; }
  // Why the last secret to remember was not kept; hidden while there is nothing to say.
  LineLimitedLabel* notRemembered() const { return notRemembered_; }
  // What scrolls when the card is too short for it, and the area it scrolls in.
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The card given the keyboard (a click on its text or around it) hands it to the entry while
  // a secret is to be typed.
  void focusInEvent(QFocusEvent* event) override;

 private:
  void refresh();
  void refreshRemember();
  void takeFocus();
  void limitSecret();
  // Lays the buttons and the entry out for the width the content has now.
  void fitWidth();

  PhoneChromeModel& model_;
  const Callbacks callbacks_;
  QScrollArea* scroll_;  // the children are owned by this widget through Qt
  QWidget* content_;
  DotRing* ring_;
  QWidget* symbol_;
  LineLimitedLabel* legend_;
  LineLimitedLabel* title_;
  LineLimitedLabel* detail_;
  QLineEdit* entry_;
  QWidget* rememberRow_;
  VemToggle* remember_;
  LineLimitedLabel* rememberLabel_;
  LineLimitedLabel* error_;
  LineLimitedLabel* notRemembered_;
  VemButton* closeButton_;
  VemButton* unlockButton_;
  QuietButton* forgetButton_;
  QBoxLayout* buttons_;
  QBoxLayout* rememberLine_;
  QTimer ringTimer_;
  QString lastAccepted_;
};

}  // namespace tessaranth::ui
