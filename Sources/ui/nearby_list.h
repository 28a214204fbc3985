#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ui/panel.h"
#include "ui/viewer_port.h"

class QLabel;

namespace tessaranth::ui {

class ComputerRow;
class VemButton;

// The connect window's "Nearby" panel: the computers browsing finds that are not paired yet, in
// the browser's order, each with a green light and "Pair…", the picked one with an amber light
// and a neutral "Picked". With none to list, one line says whether nothing was found yet,
// nothing can be found (browsing failed) or everything found is paired. It keeps no state: the pick
// is the pairing panel's and is shown here as it is set. Names are plain text, cut to fit. GUI
// thread (the main queue).
class NearbyList : public Panel {
  Q_OBJECT

 public:
  static constexpr int kTextMargin = 16;

  explicit NearbyList(ViewerPort& viewer, QWidget* parent = nullptr);

  // "Pair…" or "Picked" on a row: the pairing panel takes that computer.
  std::function<void(const NearbyComputer&)> onPick;
  // Called after the rows were made anew.
  std::function<void()> onRebuilt;

  // Shows which computer is picked (compared by id).
  void setPicked(const std::optional<NearbyComputer>& picked);

  // The nearby computers whose id is no paired host's, in the order of `nearby`.
  static std::vector<NearbyComputer> unpaired(const std::vector<NearbyComputer>& nearby,
                                              const std::vector<ViewerHost>& hosts);

  const std::vector<ComputerRow*>& rows() const { return rows_; }
  const std::vector<VemButton*>& buttons() const { return buttons_; }
  // The line shown instead of rows, or empty while there are rows.
  QString emptyText() const;

 private:
  void rebuild();
  void restyle();

  ViewerPort& viewer_;
  std::optional<std::string> pickedId_;
  QLabel* empty_;
  std::vector<ComputerRow*> rows_;
  std::vector<VemButton*> buttons_;
  std::vector<std::string> ids_;  // of the rows, in order
};

}  // namespace tessaranth::ui
