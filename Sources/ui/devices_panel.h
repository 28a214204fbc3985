#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ui/host_ui.h"
#include "ui/panel.h"

namespace tessaranth::ui {

class PanelRow;
class QuietButton;

// The phones and computers paired with this computer, newest first: each row names the device,
// says whether it is linked now or when it last was, and offers to forget it after a window-modal
// confirmation. With nothing paired, one row points to the pairing code. The rows follow the
// host's published devices and link; the only state of its own is the device whose confirmation
// is open, kept as it was when "Forget…" was pressed, so the confirmation forgets that device
// even when the list changes meanwhile. Names are plain text, cut to fit, and never widen the
// window. GUI thread (the main queue).
class DevicesPanel : public Panel {
  Q_OBJECT

 public:
  explicit DevicesPanel(HostUi& host, QWidget* parent = nullptr);

  // Called after the rows were made anew for a changed list or link.
  std::function<void()> onRebuilt;

  // A device counts as linked now while a link carries its name (the link has no device id).
  static bool isLinked(const PairedDevice& device, const std::optional<HostLink>& link);
  // The name with " · Mac" or " · Linux" for a computer of that kind.
  static QString title(const PairedDevice& device);
  // "Paired" for a device never linked since pairing, else "Last linked " and how long ago.
  static QString seen(const PairedDevice& device, WallTime now);
  // The confirmation's message (ui/forget_confirmation.h asks the question).
  static QString forgetMessage(const PairedDevice& device);

  // What the panel shows, for tests and the window's keyboard order.
  const std::vector<PanelRow*>& rows() const { return rows_; }
  const std::vector<QuietButton*>& forgetButtons() const { return forgetButtons_; }
  // The open confirmation, or null.
  QMessageBox* confirmation() const { return confirmation_; }
  const std::optional<PairedDevice>& forgetting() const { return forgetting_; }

 private:
  void rebuild();
  void confirmForget(const PairedDevice& device);

  HostUi& host_;
  std::vector<PanelRow*> rows_;
  std::vector<QuietButton*> forgetButtons_;
  std::optional<PairedDevice> forgetting_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace tessaranth::ui
