#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "phone/phone_screen.h"
#include "ui/panel.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

class HostUi;
class PanelRow;

// The main window's one-row panel of the phone screen feature: it names the phone, says where
// the feature stands (the state's title and sentence), lights up in the state's colour and offers
// the buttons that move it on (ask, show the window, cancel, stop). The state and its texts are
// the feature's; the panel only reflects them and calls the host's show and stop. The window
// shows it only while the feature is composed and a phone is linked or paired. Its two buttons
// exist for the panel's life and change their roles with the state. GUI thread; the host
// outlives it.
class PhoneScreenPanel : public Panel {
  Q_OBJECT

 public:
  enum class Action { none, show, stop };
  struct Button {
    QString title;
    VemButton::Kind kind = VemButton::Kind::neutral;
    bool enabled = true;
    Action action = Action::none;
    QString toolTip;
    bool operator==(const Button&) const = default;
  };

  explicit PhoneScreenPanel(HostUi& host, QWidget* parent = nullptr);

  // The paired phone standing by at the relay: a phone whose id (lower-cased) the relay reports,
  // the one seen last (its last link, else its pairing); on equal dates the earlier in the list.
  static std::optional<PairedDevice> standbyPhone(const std::vector<PairedDevice>& devices,
                                                  const std::set<std::string>& standbyIds);
  // The name the texts use: the linked phone, else the standing-by phone, else the newest paired
  // phone, else "your phone".
  static std::string phoneName(const std::optional<HostLink>& link,
                               const std::vector<PairedDevice>& devices,
                               const std::set<std::string>& standbyIds);
  // The light's colour for a state.
  static QColor led(const PhoneScreen& screen);
  // The row's buttons, left to right.
  static std::vector<Button> buttons(const PhoneScreen& screen, const std::string& phoneName);

  PanelRow& row() const { return *row_; }
  // The two buttons as they stand (the second hidden when the state has one).
  VemButton& firstButton() const { return *buttons_[0]; }
  VemButton& secondButton() const { return *buttons_[1]; }
  std::vector<QWidget*> focusChain() const { return {buttons_[0], buttons_[1]}; }

 private:
  void refresh();
  void press(int index);

  HostUi& host_;
  PanelRow* row_;  // children of this panel through Qt
  VemButton* buttons_[2];
  Action actions_[2] = {Action::none, Action::none};
};

}  // namespace tessaranth::ui
