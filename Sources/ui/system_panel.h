#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ui/panel.h"
#include "wire/relay_client.h"

namespace tessaranth::ui {

class HostUi;
class PanelRow;
class VemButton;
class VemToggle;

// The main window's panel of this computer's standing settings once setup is done, five rows:
// the two permissions, lid-closed mode, anywhere access through the relay, and open at login.
// Each row's light, sentence and control follow the host's published values. The switches write
// through the host's operations and then show the published value again, so a setting that the
// system refuses (launch at login) springs back to what the system reports. Lid-closed mode rests
// on logind, which needs nothing installed: where it does not answer, "Set up" asks the host to
// look again. Without a relay set up, the anywhere switch stays off and cannot be turned on. GUI
// thread; the host outlives it.
class SystemPanel : public Panel {
  Q_OBJECT

 public:
  enum RowIndex { screenRecording, accessibility, lidMode, anywhere, openAtLogin };

  explicit SystemPanel(HostUi& host, QWidget* parent = nullptr);

  // Row 3's sentence; the first line that applies wins. `unavailable`: why lid-closed mode
  // cannot work here, once "Set up" found out.
  static QString lidDetail(bool helperInstalled, bool lidModeEnabled, bool lidClosed,
                           bool onACPower, const std::optional<std::string>& unavailable = {});
  // Row 4's sentence.
  static QString anywhereDetail(bool relaySetUp, bool relayEnabled,
                                const RelayClient::State& state);

  PanelRow& row(RowIndex index) const { return *rows_[index]; }
  VemToggle& lidSwitch() const { return *lidSwitch_; }
  VemButton& lidSetUpButton() const { return *lidSetUp_; }
  VemToggle& relaySwitch() const { return *relaySwitch_; }
  VemToggle& loginSwitch() const { return *loginSwitch_; }
  // The panel's controls in reading order, hidden ones included (Tab passes over them).
  std::vector<QWidget*> focusChain() const;

 private:
  void refreshLid();
  void refreshRelay();
  void refreshLogin();

  HostUi& host_;
  std::array<PanelRow*, 5> rows_{};  // children of this panel through Qt
  VemToggle* lidSwitch_;
  VemButton* lidSetUp_;
  VemToggle* relaySwitch_;
  VemToggle* loginSwitch_;
};

}  // namespace tessaranth::ui
