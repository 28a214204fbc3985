#pragma once

#include <QString>
#include <QWidget>

#include "ui/host_ui.h"

namespace tessaranth::ui {

class Legend;
class PanelRow;
class VemButton;

// The two permissions the host needs, as the setup and system panels show them.
enum class Permission { screenRecording, accessibility };

// A permission's state at the end of its row: the caption "Granted" in green once the host
// publishes it granted, else an "Allow" button. X11 has neither permission to ask for nor a
// settings pane to open, so "Allow" publishes the host's sentence for it as the last error (it
// says why capture or input does not work here); the row itself changes only when the host's
// next refresh publishes the permission. One action per permission, shared by every panel that
// shows it. GUI thread (the main queue).
class PermissionControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCaptionSize = 10.5;

  PermissionControl(HostUi& host, Permission permission, QWidget* parent = nullptr);

  // A panel's row for the permission: its title, `detail`, a light that is green once granted
  // and amber until then (always lit), and this control at its end.
  static PanelRow* row(HostUi& host, Permission permission, const QString& detail);
  static QString title(Permission permission);
  static Published<bool>& granted(HostState& state, Permission permission);
  // What "Allow" does.
  static void request(HostUi& host, Permission permission);

  // What the control shows now, for tests and the window's keyboard order.
  bool showsGranted() const;
  VemButton& allowButton() const { return *allow_; }

 private:
  void refresh(bool granted);

  Legend* granted_;
  VemButton* allow_;
};

}  // namespace tessaranth::ui
