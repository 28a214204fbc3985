/*
 * Shows which computer is viewed and how its link stands, as a light, a name, a route line and a
 * readout in one row. The session constructor copies the observed values into a Shown on each
 * change and hands it to setState(), which updates all four pieces. The wording comes from
 * viewer_texts and the state colours from the two static functions here. The plain constructor
 * applies a default Shown once, so the row is filled in before a session reports anything.
 */
#include "viewerwindow/viewer_bar_leading.h"

#include <QHBoxLayout>

#include "ui/elided_label.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "viewer/viewer_session.h"
#include "viewerwindow/viewer_bar_texts.h"

namespace tessaranth::ui {

ViewerBarLeading::ViewerBarLeading(QWidget* parent)
    : QWidget(parent),
      light_(new Led(Vem::amber(), true, kLightSize, this)),
      name_(new ElidedLabel(this)),
      path_(new Legend(QString(), Vem::amber(), kLegendSize, this)),
      readout_(new Legend(QString(), Vem::ink3(), kLegendSize, this)) {
  setObjectName(QStringLiteral("viewer.leading"));
  // Maximum lets the bar be squeezed below its preferred width but not stretched beyond it, which
  // leaves spare room to its neighbours.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  name_->setFont(vemFont(QStringLiteral("Inter Tight"), kNameSize, QFont::DemiBold));
  setTextColour(name_, Vem::ink());
  readout_->hide();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kLeadingPadding, 0, 0, 0);
  row->setSpacing(kSpacing);
  row->addWidget(light_, 0, Qt::AlignVCenter);
  row->addWidget(name_, 0, Qt::AlignVCenter);
  row->addWidget(path_, 0, Qt::AlignVCenter);
  row->addWidget(readout_, 0, Qt::AlignVCenter);
  setState(Shown{});
}

ViewerBarLeading::ViewerBarLeading(std::shared_ptr<ViewerSession> session, QWidget* parent)
    : ViewerBarLeading(parent) {
  session_ = std::move(session);
  ViewerSession& observed = *session_;
  auto refresh = [this](const auto&) {
    const ViewerSession& s = *session_;
    const ViewerSession::Readout& readout = s.readout.get();
    Shown shown;
    shown.name = s.name.get();
    shown.system = s.system.get();
    shown.state = s.state.get();
    shown.relayed = s.relayed.get();
    shown.rttMs = readout.rttMs;
    shown.fps = readout.fps;
    shown.latencyMs = readout.latencyMs;
    shown.p95Ms = readout.p95Ms;
    shown.width = readout.width;
    shown.height = readout.height;
    shown.codec = readout.codec;
    shown.quiet = s.quiet.get();
    setState(shown);
  };
  bind(observed.name, this, refresh);
  bind(observed.system, this, refresh);
  bind(observed.state, this, refresh);
  bind(observed.relayed, this, refresh);
  bind(observed.readout, this, refresh);
  bind(observed.quiet, this, refresh);
}

void ViewerBarLeading::setState(const Shown& shown) {
  // Quiet counts only while online. A failed link whose quiet flag is still set keeps its light
  // lit, in red.
  const bool quiet = shown.quiet && shown.state.isOnline();
  light_->setColor(lightColor(shown.state));
  light_->setLit(!quiet);
  const QString name = QString::fromStdString(shown.name);
  // Compares the full text because the label may be displaying an elided form. An unchanged name
  // leaves both label and tooltip alone.
  if (name != name_->fullText()) {
    name_->setFullText(name);
    name_->setToolTip(plainToolTip(name));
  }
  path_->setText(QString::fromStdString(
      viewer_texts::pathText(shown.state, shown.relayed, shown.rttMs, quiet)));
  path_->setColor(pathColor(shown.state, shown.relayed, quiet));
  const QString pathHelp =
      plainToolTip(QString::fromStdString(viewer_texts::quietHelp(shown.state, quiet, shown.name)));
  if (pathHelp != path_->toolTip()) path_->setToolTip(pathHelp);

  const auto line =
      viewer_texts::readoutLine(shown.state, shown.fps, shown.latencyMs, shown.width, shown.height);
  // Without a line the old text stays in place and the readout is only hidden; the row layout
  // gives a hidden widget no space.
  if (line) {
    readout_->setText(QString::fromStdString(*line));
    const QString help = plainToolTip(
        QString::fromStdString(viewer_texts::readoutHelp(shown.system, shown.p95Ms, shown.codec)));
    if (help != readout_->toolTip()) readout_->setToolTip(help);
  }
  readout_->setVisible(line.has_value());
}

QColor ViewerBarLeading::lightColor(const ViewerLinkState& state) {
  using Kind = ViewerLinkState::Kind;
  switch (state.kind) {
    case Kind::online:
      return Vem::green();
    case Kind::connecting:
    case Kind::relinking:
      return Vem::amber();
    case Kind::failed:
    case Kind::ended:
      return Vem::red();
  }
  // Reached only by a kind that matches no case above.
  return Vem::amber();
}

// Quiet is tested before the route: a relayed link is teal, the same link gone quiet is amber, and
// a failed one is red whatever the two flags say.
QColor ViewerBarLeading::pathColor(const ViewerLinkState& state, bool relayed, bool quiet) {
  if (state.isOnline() && quiet) return Vem::amber();
  if (state.isOnline()) return relayed ? Vem::teal() : Vem::green();
  return lightColor(state);
}

}  // namespace tessaranth::ui
