#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/dot_ring.h"
#include "viewer/host_system.h"
#include "viewer/viewer_link_state.h"

namespace tessaranth::ui {

class Led;
class Legend;
class LineLimitedLabel;
class VemButton;

// The full-window card of a viewer window that says where the link to the viewed computer stands
// while its picture is not live: a turning ring or a red light, a caption, a title, a sentence
// and, where the user can act, one button ("Pair again…", "Connect again", or "Try again" when
// the keyring that keeps the host's key could not be read). Everything it
// shows is derived from the values its window last gave it; it keeps no state of its own. The
// ring turns (a 60 Hz timer) only while it shows on screen. Names and host messages are plain text
// and wrap inside the card, never widening the window. GUI thread.
class ViewerStateCard : public QWidget {
 public:
  // What the card reads of the session.
  struct Values {
    ViewerLinkState state;
    bool hasPicture = false;
    std::string name;
    HostSystem system;
    std::optional<std::string> hostMessage;
    bool triesRelay = true;  // the link tries the relay too, not only direct routes
    bool operator==(const Values&) const = default;
  };
  enum class Button { none, pairAgain, connectAgain, tryAgain };
  struct Actions {
    std::function<void()> pairAgain;     // opens the window that pairs a computer
    std::function<void()> connectAgain;  // starts the link again (also "Try again")
  };

  static constexpr qreal kPadding = 24;
  static constexpr qreal kSpacing = 14;
  static constexpr qreal kDetailWidth = 380;
  static constexpr qreal kGlowRadius = 360;
  static constexpr qreal kPictureBackdrop = 0.72;
  // Over a picture the card's items stand on an opaque plate, so that the picture's own text
  // never runs into theirs: this much beyond the items on every side, with these corners.
  static constexpr qreal kPlatePadding = 22;
  static constexpr qreal kPlateRadius = 20;
  static constexpr double kRingTurnSeconds = 1.4;
  // 1 January 2001 in seconds since the Unix epoch: the ring's clock counts from it.
  static constexpr double kReferenceDate = 978307200;

  static std::string legend(const ViewerLinkState& state);
  static std::string title(const ViewerLinkState& state, const std::string& name);
  static std::string detail(const Values& values);
  static Button button(const ViewerLinkState& state);
  static bool waiting(const ViewerLinkState& state);
  // The window hides the card exactly while the link is online and a picture shows.
  static bool hidden(const Values& values);
  // The ring's place at `seconds` since 1 January 2001: one turn every 1.4 s.
  static double ringPhase(double seconds);
  static double secondsSinceReferenceDate();

  explicit ViewerStateCard(Actions actions, QWidget* parent = nullptr);

  void setValues(const Values& values);
  const Values& values() const { return values_; }
  // Whether the window is on screen (not minimized, not covered): the ring turns only then.
  void setOnScreen(bool onScreen);

  DotRing* ring() const { return ring_; }
  bool ringRunning() const { return ringTimer_.isActive(); }
  Led* light() const { return light_; }
  Legend* legendView() const { return legend_; }
  LineLimitedLabel* titleView() const { return title_; }
  LineLimitedLabel* detailView() const { return detail_; }
  VemButton* buttonView() const { return button_; }
  // The backdrop's opacity now.
  qreal backdrop() const { return values_.hasPicture ? kPictureBackdrop : 1.0; }
  // Where the plate behind the items lies now; empty without a picture (the backdrop is opaque).
  QRectF plate() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void runRing();

  Actions actions_;
  Values values_;
  bool onScreen_ = true;
  DotRing* ring_;
  QWidget* lightBox_;
  Led* light_;
  Legend* legend_;
  LineLimitedLabel* title_;
  LineLimitedLabel* detail_;
  VemButton* button_;
  QTimer ringTimer_;
};

}  // namespace tessaranth::ui
