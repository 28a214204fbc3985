#pragma once

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "ui/panel.h"
#include "ui/viewer_port.h"

class QLabel;

namespace tessaranth::ui {

class ComputerRow;
class QuietButton;
class VemButton;

// The connect window's "Your computers" panel: one row per paired computer in the store's order,
// with a light and a line that say whether it is on this network, online through the relay,
// offline or merely paired, "Connect" (or "Show" while its viewer window is open) and "Forget…"
// behind a window-modal confirmation. With nothing paired, one line says so. Its only state is
// the host whose confirmation is open, kept as it was when "Forget…" was pressed. Names are plain
// text, cut to fit. GUI thread (the main queue).
class OwnComputersList : public Panel {
  Q_OBJECT

 public:
  static constexpr int kTextMargin = 16;

  OwnComputersList(ViewerPort& viewer, Executor& main, QWidget* parent = nullptr);

  // Called after the rows were made anew.
  std::function<void()> onRebuilt;

  using Presence = std::map<std::string, bool>;
  // Some nearby computer has the host's id.
  static bool isNearby(const ViewerHost& host, const std::vector<NearbyComputer>& nearby);
  // Green on this network, else teal while the relay says online, else ink3.
  static QColor light(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                      const Presence& presence);
  // Lit on this network or while the relay says online.
  static bool lit(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                  const Presence& presence);
  // The row's second line; the first match wins: on this network, online through the relay, else
  // "Paired" or when it was last linked, behind the offline words when the relay says offline.
  static QString detail(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                        const Presence& presence, WallTime now);
  static QString forgetToolTip(const std::string& name);
  // The confirmation's message for the name it shows (ui/forget_confirmation.h asks it).
  static QString forgetMessage(const QString& name);

  const std::vector<ComputerRow*>& rows() const { return rows_; }
  const std::vector<VemButton*>& openButtons() const { return openButtons_; }
  const std::vector<QuietButton*>& forgetButtons() const { return forgetButtons_; }
  QString emptyText() const;
  // The open confirmation, or null; the host it is for.
  QMessageBox* confirmation() const { return confirmation_; }
  const std::optional<ViewerHost>& forgetting() const { return forgetting_; }

 private:
  void rebuild();
  void confirmForget(const ViewerHost& host);

  ViewerPort& viewer_;
  Executor& main_;
  QLabel* empty_;
  std::vector<ComputerRow*> rows_;
  std::vector<VemButton*> openButtons_;
  std::vector<QuietButton*> forgetButtons_;
  std::optional<ViewerHost> forgetting_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace tessaranth::ui
