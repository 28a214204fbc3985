#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/host_state.h"
#include "ui/panel.h"

class QLabel;

namespace tessaranth::ui {

class AppUpdater;
class HostUi;
class Legend;
class PanelRow;
class SegmentBar;
class VemButton;

// The main window's updates panel: where the phone app stands (the release this computer holds,
// whether the linked phone runs it, the delivery under way with its percentage and meter), this
// computer's own version with a button to the release notes, and how this program updates. The
// system's package manager updates it here (no public build), so the third row only says so and
// there is neither a check button nor an automatic-install switch. Every value is the host's or
// the update driver's published one; the driver's never change here, so they are read once at
// creation. GUI thread; the host outlives it.
class UpdatesPanel : public Panel {
  Q_OBJECT

 public:
  static constexpr int kMeterWidth = 96;
  static constexpr int kMeterSegments = 16;
  static constexpr qreal kVersionSize = 20;
  static constexpr qreal kSendingSize = 10.5;

  UpdatesPanel(HostUi& host, const AppUpdater& updater, std::function<void()> onChangelog,
               QWidget* parent = nullptr);

  // The phone side needs no attention: no phone is linked, or it runs the release (a missing
  // release counts as build 0).
  static bool phoneOk(const std::optional<HostLink>& link,
                      const std::optional<UpdateSource::Release>& release);
  // Row 1's sentence.
  static QString phoneDetail(const std::optional<HostLink>& link,
                             const std::optional<UpdateSource::Release>& release,
                             const std::optional<HostDelivery>& delivery,
                             std::int64_t deliveredBuild);
  // The delivery's whole percentage, 0..100; an empty package counts as 1 byte.
  static int deliveryPercent(const HostDelivery& delivery);
  // Row 2's sentence: the release notes' title for this build, else "Vembarlow <version>".
  static QString buildDetail(const std::vector<ChangelogEntry>& changelog, std::int64_t build,
                             const std::string& version);

  PanelRow& phoneRow() const { return *phoneRow_; }
  PanelRow& computerRow() const { return *computerRow_; }
  PanelRow& appUpdatesRow() const { return *appUpdatesRow_; }
  // Row 1's trailing views; each hidden unless its case applies.
  Legend& sendingCaption() const { return *sending_; }
  SegmentBar& deliveryMeter() const { return *meter_; }
  QLabel& phoneVersion() const { return *phoneVersion_; }
  QLabel& computerVersion() const { return *computerVersion_; }
  VemButton& changelogButton() const { return *changelog_; }
  std::vector<QWidget*> focusChain() const;

 private:
  void refreshPhone();
  void refreshComputer();
  void refreshAppUpdates(const AppUpdater& updater);

  HostUi& host_;
  PanelRow* phoneRow_;  // children of this panel through Qt
  PanelRow* computerRow_;
  PanelRow* appUpdatesRow_;
  QWidget* delivery_;
  Legend* sending_;
  SegmentBar* meter_;
  QLabel* phoneVersion_;
  QLabel* computerVersion_;
  VemButton* changelog_;
};

}  // namespace tessaranth::ui
