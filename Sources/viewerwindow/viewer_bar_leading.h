#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/host_system.h"
#include "viewer/viewer_link_state.h"

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class ElidedLabel;
class Led;
class Legend;

// The leading end of the viewer bar: which computer this is and how the link to it stands. The
// link light, the computer's name (one line, elided when the bar is short), the route with its
// round trip (or, dimming the light, that the link is quiet), and while a picture streams the
// readout "N FPS · N MS · W×H" with its explanation as the tooltip. It shows what it was last given
// and keeps nothing else; each piece repaints only when its own text or colour changes, so a
// readout change costs this bar alone. GUI thread.
class ViewerBarLeading : public QWidget {
 public:
  static constexpr int kSpacing = 10;
  static constexpr int kLeadingPadding = 4;
  static constexpr qreal kLightSize = 7;
  static constexpr qreal kNameSize = 13;
  static constexpr qreal kLegendSize = 9.5;

  // What the bar reads of the session.
  struct Shown {
    std::string name;
    HostSystem system;
    ViewerLinkState state;
    bool relayed = false;
    double rttMs = 0;
    std::int64_t fps = 0;
    std::int64_t latencyMs = 0;
    std::int64_t p95Ms = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string codec;
    bool quiet = false;  // online, yet nothing from the host for a while
  };

  explicit ViewerBarLeading(QWidget* parent = nullptr);
  // Observes the session's name, system, link state, route and readout, and nothing else.
  explicit ViewerBarLeading(std::shared_ptr<ViewerSession> session, QWidget* parent = nullptr);

  void setState(const Shown& shown);

  // The link light's colour: green online, amber connecting or relinking, red failed or ended.
  // A quiet link dims the light (unlit) in its colour.
  static QColor lightColor(const ViewerLinkState& state);
  // The route line's colour: teal on the relay and green direct while online, amber while the
  // link is quiet, else the light's.
  static QColor pathColor(const ViewerLinkState& state, bool relayed, bool quiet = false);

  Led& light() const { return *light_; }
  ElidedLabel& name() const { return *name_; }
  Legend& path() const { return *path_; }
  // Hidden while there is no readout line.
  Legend& readout() const { return *readout_; }

 private:
  Led* light_;  // all owned by this widget through Qt
  ElidedLabel* name_;
  Legend* path_;
  Legend* readout_;
  // Kept alive while observed.
  std::shared_ptr<ViewerSession> session_;
};

}  // namespace tessaranth::ui
