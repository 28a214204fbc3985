#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// the entry narrows to it, and the buttons stack when they no longer fit side by side. The entry,
// the remember option and the buttons stay in view at the card's foot; only the texts above them
// scroll when the card is too short, and a sentence that answers the person (the phone's refusal,
// the keyring's trouble, why a remembered PIN must be typed) is scrolled into view when it
// appears. A card too short for the column
// (a phone on its side, in its smaller windows) sets "Unlock" beside the entry and "Close" beside
// the line under it, so that the texts keep room for the answer; a card that would still scroll
// leaves out the padlock and the caption, which the title says again. fits() tells the window
// what size of card holds the controls whole and the title and the answer whole in view, so that
// its least size grows to it while the card shows. The controls are read by assistive technology
// in the order they show in either arrangement.
//
// The keyboard works the card alone while it holds it: Tab and Shift+Tab go round the card's
// controls, Space flips the switch or presses a button, Return presses the focused button (from
// the entry or the switch it sends the unlock), and Escape closes the window as "Close" does.
// GUI thread.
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
  // What the lock asks of the person; hidden while the reason stands in its place.
  LineLimitedLabel* detail() const { return detail_; }
  // Why the entry asks for a remembered PIN (the keyring could not give it); hidden otherwise.
  LineLimitedLabel* reason() const { return reason_; }
  LineLimitedLabel* error() const { return error_; }
  // Why the last secret to remember was not kept; hidden while there is nothing to say.
  LineLimitedLabel* notRemembered() const { return notRemembered_; }
  // The texts, which scroll when the card is too short for all of it, and the area they scroll in.
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The entry, the remember option and the buttons, always whole in the card below the texts.
  QWidget* controls() const { return controls_; }
  // The buttons stand beside the entry and the line under it rather than below them.
  bool compact() const { return compact_; }

  // Whether a card of `size` shows every control whole at its own size, and its texts' window
  // has room for the title and for the answers (answers()) whole.
  bool fits(QSize size) const;
  // What fits() answers may have changed: the card's words, or which of its parts show.
  std::function<void()> onNeedChanged;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The card given the keyboard (a click on its text or around it) hands it to the entry while
  // a secret is to be typed.
  void focusInEvent(QFocusEvent* event) override;

 private:
  void refresh();
  void refreshRemember();
  void takeFocus();
  void limitSecret();
  // Lays the buttons and the entry out for the card's width.
  void fitWidth();
  // Places the texts and the controls in the card: together in its middle while they fit, else
  // the controls at its foot and the texts scrolling above them.
  void arrange();
  // How a card of `size` lays itself out: the buttons beside the entry or not, the padlock and
  // the caption shown or not, and what the controls and the texts then take.
  struct Plan {
    bool compact = false;
    bool head = true;
    int controls = 0;
    int gap = 0;
    int texts = 0;
  };
  Plan plan(QSize size) const;
  // What the padlock and the caption take in the texts at `width`, with the room below each.
  int headHeight(int width) const;
  void setHead(bool shown);
  // What the controls take at `width` with the buttons beside the entry.
  int compactHeight(int width) const;
  // What the remember option takes `width` wide on a card `cardWidth` wide, which decides whether
  // the switch stands beside its label.
  int rememberHeight(int width, int cardWidth) const;
  // The narrowest card that holds every shown control at its size.
  int leastWidth() const;
  // The texts that answer the person, in the order they show: why the entry asks for a
  // remembered PIN, the phone's refusal, why a secret was not kept.
  std::vector<const LineLimitedLabel*> answers() const;
  // The reason shows why the entry asks for the remembered PIN.
  bool reasonShown() const;
  // What the shown answers take in the texts `width` wide, from the first's top to the last's
  // foot; 0 without one.
  int answerHeight(int width) const;
  // Whether the words or the parts shown changed since it was last asked.
  bool updateNeed();
  // Puts the buttons beside the entry and the line under it, or back in their rows below.
  void setCompact(bool compact);
  void placeControls();
  // What the controls take at `width` with the buttons in their row below the entry, and the width
  // they need with the buttons beside it.
  int columnHeight(int width) const;
  // Whether "Close" and "Unlock" fit whole side by side in `width`, else one above the other.
  bool buttonsSideBySide(int width) const;
  int compactWidth() const;
  // What the switch and the label's longest word take side by side.
  int rememberLeast() const;
  int longestRememberWord() const;
  // Scrolls the shown answer (the refusal, or why the secret was not kept) into view.
  void showAnswer();
  // The controls that Tab goes round, in the order they show.
  std::vector<QWidget*> tabOrder() const;

  PhoneChromeModel& model_;
  const Callbacks callbacks_;
  QScrollArea* scroll_;  // the children are owned by this widget through Qt
  QWidget* content_;
  QWidget* controls_;
  DotRing* ring_;
  QWidget* symbol_;
  LineLimitedLabel* legend_;
  LineLimitedLabel* title_;
  LineLimitedLabel* detail_;
  LineLimitedLabel* reason_;
  QLineEdit* entry_;
  QWidget* rememberRow_;
  VemToggle* remember_;
  LineLimitedLabel* rememberLabel_;
  LineLimitedLabel* error_;
  LineLimitedLabel* notRemembered_;
  VemButton* closeButton_;
  VemButton* unlockButton_;
  QuietButton* forgetButton_;
  // The controls' lines: the entry's, the remember option's, and the buttons' row. The controls
  // are all children of controls_, so that they move between the lines without being hidden.
  QBoxLayout* entryColumn_;
  QBoxLayout* entryLine_;
  QBoxLayout* secondLine_;
  QBoxLayout* buttons_;
  QBoxLayout* rememberLine_;
  bool compact_ = false;
  bool head_ = true;
  QString need_;
  QTimer ringTimer_;
  QString lastAccepted_;
};

}  // namespace tessaranth::ui
