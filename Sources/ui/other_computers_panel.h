#pragma once

#include <QString>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/panel.h"
#include "ui/viewer_port.h"

namespace tessaranth::ui {

class PanelRow;
class VemButton;

// The main window's "Other computers" panel: a head row that invites to connect to a computer
// (the connect window), then the first `shown` paired computers with their reachability and
// "Connect" (or "Show" while the viewer window is open), then a row that counts the computers
// left out. Exactly 1 + min(hosts, shown) rows, plus one beyond `shown` hosts, which is how the
// main window weighs it. It keeps no state and follows the viewer's hosts, open windows and
// presence. Names are plain text, cut to fit. GUI thread (the main queue).
class OtherComputersPanel : public Panel {
  Q_OBJECT

 public:
  static constexpr std::size_t kShown = 4;

  explicit OtherComputersPanel(ViewerPort& viewer, std::size_t shown = kShown,
                               QWidget* parent = nullptr);

  // Called after the rows were made anew.
  std::function<void()> onRebuilt;

  // A host row's second line: open in its window, online, offline or asleep, else paired.
  static QString hostDetail(const ViewerHost& host, const std::set<std::string>& open,
                            const std::map<std::string, bool>& presence);
  // The name, with " · Linux" for a Linux host.
  static QString hostTitle(const ViewerHost& host);

  const std::vector<PanelRow*>& rows() const { return rows_; }
  VemButton& connectButton() const { return *connect_; }
  // The host rows' buttons, in order.
  const std::vector<VemButton*>& openButtons() const { return openButtons_; }
  // The panel's controls in keyboard order.
  std::vector<QWidget*> focusChain() const;

 private:
  void rebuild();

  ViewerPort& viewer_;
  std::size_t shown_;
  std::vector<PanelRow*> rows_;
  VemButton* connect_ = nullptr;
  std::vector<VemButton*> openButtons_;
};

}  // namespace tessaranth::ui
