#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "ui/panel.h"
#include "ui/viewer_port.h"

class QLabel;
class QLineEdit;

namespace tessaranth::ui {

class DotRing;
class ElidedLabel;
class FieldBox;
class VemButton;

// The connect window's "Pair a computer" panel: where the other computer shows its code, the
// target (a pairing link or address, or the computer picked under Nearby), the code, "Pair", a
// travelling ring while the attempt runs and the last failure's sentence in red. It holds no
// pairing logic: it hands the raw texts and the pick to the viewer, which parses, normalises,
// refuses or pairs. Its view state is the two field texts and the pick; the fields take text as
// typed. A success clears all three, so the code is not kept once it has served; the link's text
// is never logged. The ring moves on a 60 Hz timer of the main queue that runs only while an
// attempt does, repainting only its own square. GUI thread (the main queue).
class PairingPanel : public Panel {
  Q_OBJECT

 public:
  static constexpr int kMargin = 16;
  static constexpr int kSpacing = 12;
  static constexpr int kCodeWidth = 190;
  static constexpr int kRingSize = 22;
  static constexpr int kRingDots = 24;
  static constexpr qreal kRingDotSize = 2.2;
  static constexpr double kRingTurn = 1.2;  // seconds for the lit dot to go round once
  static constexpr Duration kFrame = std::chrono::nanoseconds(1'000'000'000 / 60);

  // `snapshot`: drawn off screen, both fields show their placeholders as static text.
  PairingPanel(ViewerPort& viewer, Executor& main, QWidget* parent = nullptr,
               bool snapshot = false);

  // "Pair…" on a nearby row: that computer becomes the target, the link field empties and the
  // code field takes the focus.
  void pick(const NearbyComputer& computer);
  // "Another computer": nothing picked; the link field is back.
  void clearPick();
  // A pairing link from outside: it fills the link field and replaces a pick.
  void takeLink(const std::string& link);
  // "Pair again…" for a stored host: its address and port (`target`) fill the link field in
  // place of a pick, the code field empties and takes the focus, ready for the new code.
  void pairAgainAt(const std::string& target);
  // Starts a pairing with the fields and the pick as they stand; nothing while one runs.
  void pair();

  // Called when the pick changes (the nearby list shows it; the keyboard order follows).
  std::function<void()> onPickedChanged;

  // The sentence that tells where the target shows its code: for a picked computer by its
  // system, else by the system a typed link names, else the general one, which offers Nearby only
  // while browsing has not failed.
  static QString instructions(const std::optional<NearbyComputer>& picked, const std::string& link,
                              bool browsingFailed);
  // The ring's place at `now`: once round every 1.2 s.
  static double ringPhase(MonoTime now);

  const std::optional<NearbyComputer>& picked() const { return picked_; }
  std::string link() const;
  std::string code() const;
  QLineEdit& linkField() const;
  QLineEdit& codeField() const;
  VemButton& pairButton() const { return *pair_; }
  VemButton& anotherButton() const { return *another_; }
  DotRing& ring() const { return *ring_; }
  bool ringRuns() const { return ticking_.isActive(); }
  QString instruction() const;
  QString shownPickedName() const;
  // The failure's sentence as shown, or empty while none shows.
  QString error() const;
  // The panel's controls in keyboard order: the link field or "Another computer", the code
  // field, "Pair".
  std::vector<QWidget*> focusChain() const;

 private:
  void refresh();
  void refreshPairing(bool pairing);
  void tick();

  ViewerPort& viewer_;
  Executor& main_;
  std::optional<NearbyComputer> picked_;
  ScopedTimer ticking_;

  QLabel* instruction_;
  FieldBox* linkBox_;
  QWidget* pickedRow_;
  ElidedLabel* pickedName_;
  VemButton* another_;
  FieldBox* codeBox_;
  VemButton* pair_;
  DotRing* ring_;
  QLabel* error_;
};

}  // namespace tessaranth::ui
