#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "ui/app_updater.h"
#include "ui/host_ui.h"
#include "ui/status_menu.h"
#include "ui/viewer_port.h"

class QMenu;
class QSystemTrayIcon;

namespace tessaranth::ui {

// The program's permanent presence: one icon in the desktop's tray (StatusNotifierItem, else
// XEmbed) that shows whether something is linked, and its menu (StatusMenu). Every change of the
// link, the paired phones, the phone screen, the update state or the viewer's stored computers
// and open windows asks for one rebuild on the main queue's next pass, so a burst of changes costs
// one; the icon follows the link at once. The rows' commands go to the host, the update driver
// and the viewer. Without a viewer side the viewer's rows stay out. Files cannot be dropped on a
// tray icon here (the main window takes them). GUI thread (the main queue); the host's state, the
// update driver and the viewer outlive it.
class StatusItem : public QObject {
 public:
  StatusItem(HostUi& host, AppUpdater& updater, ViewerPort* viewer = nullptr);
  ~StatusItem() override;

  // Puts the icon in the tray.
  void show();

  // The icon: twelve dots on a ring around a filled disc (linked) or a small circle, in the
  // palette's ink with a dark halo that keeps it visible on light panels, `pixels` square (the
  // drawing is 18 units wide).
  static QImage iconImage(bool linked, int pixels);
  // The icon at 18 and 36 pixels.
  static QIcon icon(bool linked);
  // A row title as a menu shows it: "&" doubled, so that a name never makes a mnemonic.
  static QString menuText(const std::string& title);

  QSystemTrayIcon& trayIcon() const { return *tray_; }
  QMenu& menu() const { return *menu_; }
  const std::vector<StatusMenu::Row>& rows() const { return rows_; }
  bool showsLinked() const { return linked_; }

 private:
  void scheduleRebuild();
  void rebuild();
  void setLinked(bool linked);
  void run(const StatusMenu::Row& row);

  HostUi& host_;
  AppUpdater& updater_;
  ViewerPort* viewer_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::vector<StatusMenu::Row> rows_;
  bool linked_ = false;
  bool phonePaired_ = false;
  bool onlyPhones_ = false;
  bool rebuildPending_ = false;
};

}  // namespace tessaranth::ui
