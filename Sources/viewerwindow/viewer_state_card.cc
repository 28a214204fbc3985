/*
 * Turns a snapshot of the link's state into a centred column of ring or light, caption, title,
 * detail and button. Static functions map the values to texts, the button choice and the ring's
 * phase, so they can be used without a widget. New values enter through setValues(), which stores
 * them and calls refresh() to push the results into the child widgets; painting and the button's
 * click handler read the same stored values. The ring's timer is governed in one place, runRing(),
 * which must be called after a change to the state, the visibility or the on-screen flag.
 */
#include "viewerwindow/viewer_state_card.h"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "ui/led.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/viewer_keyring.h"

namespace tessaranth::ui {

namespace {

using Kind = ViewerLinkState::Kind;

// Compared with the state's text in title(): this bare wording is replaced by a sentence that
// names the computer, while other relinking texts are shown as they are. The match is exact,
// ellipsis included.
const char* const kReconnecting = "Reconnecting\u2026";

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string ViewerStateCard::legend(const ViewerLinkState& state) {
  switch (state.kind) {
    case Kind::online:
      return "Starting the picture";
    case Kind::relinking:
      return "Reconnecting";
    case Kind::failed:
      return "Not linked";
    case Kind::ended:
      return "Disconnected";
    case Kind::connecting:
      break;
  }
  return "Connecting";
}

std::string ViewerStateCard::title(const ViewerLinkState& state, const std::string& name) {
  switch (state.kind) {
    case Kind::online:
      return "The first frame is on its way\u2026";
    case Kind::relinking:
      return state.text == kReconnecting ? "Reaching " + name + " again\u2026" : state.text;
    case Kind::failed:
    case Kind::ended:
      return state.text;
    case Kind::connecting:
      break;
  }
  return "Reaching " + name + "\u2026";
}

std::string ViewerStateCard::detail(const Values& values) {
  const std::string& name = values.name;
  switch (values.state.kind) {
    case Kind::online:
      if (values.hostMessage) return *values.hostMessage;
      return "Linked. Waiting for " + name + "'s screen.";
    case Kind::failed:
      // The keyring case is tested before repair, in the same order as in button(). The two must
      // agree, or the sentence would advise one thing and the button offer another.
      if (values.state.keyring) {
        // Where the key is, so that the user can look for it; nothing here is lost.
        return "The key for " + name + " is kept in this computer's keyring (the Secret Service, " +
               "as \"" + ViewerKeyring::defaultService() +
               "\"). Start or unlock the keyring, then try again.";
      }
      if (values.state.repair) return "Pair again: " + values.system.pairingHint(name);
      return "Check that Vembarlow is running there.";
    case Kind::ended:
      return name + " closed the link. Connect again when you want it back.";
    case Kind::relinking:
    case Kind::connecting:
      break;
  }
  // The relay is named only where the link goes through it.
  const std::string routes = values.triesRelay
                                 ? "Directly when it's on this network, through the relay from "
                                   "anywhere else."
                                 : "Directly when it's on this network.";
  return routes + " It keeps trying; " + name + " must be awake with Vembarlow running.";
}

ViewerStateCard::Button ViewerStateCard::button(const ViewerLinkState& state) {
  if (state.kind == Kind::failed) {
    if (state.keyring) return Button::tryAgain;
    return state.repair ? Button::pairAgain : Button::connectAgain;
  }
  if (state.kind == Kind::ended) return Button::connectAgain;
  return Button::none;
}

// Online counts as waiting because the card still shows after linking until the first picture
// arrives; once there is one, hidden() becomes true.
bool ViewerStateCard::waiting(const ViewerLinkState& state) {
  return state.kind == Kind::connecting || state.kind == Kind::relinking ||
         state.kind == Kind::online;
}

bool ViewerStateCard::hidden(const Values& values) {
  return values.state.isOnline() && values.hasPicture;
}

// Gives a fraction of a turn in [0, 1). For example, 3.5 s leaves a remainder of 0.7 s out of 1.4,
// so the phase is 0.5; -0.35 s gives -0.25, which is lifted to 0.75. Infinite or NaN input gives
// 0.
double ViewerStateCard::ringPhase(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  double phase = std::fmod(seconds, kRingTurnSeconds) / kRingTurnSeconds;
  // fmod keeps the sign of its first argument, so a clock set before the reference date gives a
  // negative remainder.
  if (phase < 0) phase += 1;
  // The last representable step below a whole turn is the start of the next one.
  return phase >= 1 - 1e-9 ? 0 : phase;
}

// Reads the wall clock, so the phase depends on the time alone: a ring that was stopped resumes
// where the clock puts it, not where it left off.
double ViewerStateCard::secondsSinceReferenceDate() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDate;
}

ViewerStateCard::ViewerStateCard(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setAttribute(Qt::WA_NoSystemBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
  outer->setSpacing(int(kSpacing));
  outer->addStretch();
  ring_ = new DotRing(DotRing::waiting(0), this);
  ring_->setFixedSize(44, 44);
  // The light sits in a box of its own so its glow has room.
  lightBox_ = new QWidget(this);
  lightBox_->setFixedSize(16, 16);
  // An 8-point light at offset 4 in the 16-point box leaves 4 points on each side.
  light_ = new Led(Vem::red(), true, 8, lightBox_);
  light_->move(4, 4);
  legend_ = new Legend(QString(), Vem::amber(), 10.5, this);
  legend_->setAlignment(Qt::AlignCenter);
  title_ = new LineLimitedLabel(vemFont(QStringLiteral("Inter Tight"), 18, QFont::DemiBold),
                                Vem::ink(), 0, 0, this);
  detail_ = new LineLimitedLabel(vemFont(QStringLiteral("Inter"), 12.5), Vem::ink2(), 0,
                                 kDetailWidth, this);
  button_ = new VemButton(QString(), VemButton::Kind::primary, this);
  // The choice is worked out from the current values at the moment of the click, so one connection
  // serves all the states. tryAgain shares the connectAgain action, and an action left empty is
  // skipped.
  connect(button_, &QAbstractButton::clicked, this, [this] {
    const Button shown = button(values_.state);
    const auto& fire = shown == Button::pairAgain ? actions_.pairAgain : actions_.connectAgain;
    if (shown != Button::none && fire) fire();
  });
  outer->addWidget(ring_, 0, Qt::AlignHCenter);
  outer->addWidget(lightBox_, 0, Qt::AlignHCenter);
  outer->addWidget(legend_);
  outer->addWidget(title_);
  outer->addWidget(detail_, 0, Qt::AlignHCenter);
  outer->addWidget(button_, 0, Qt::AlignHCenter);
  outer->addStretch();

  ringTimer_.setInterval(16);
  connect(&ringTimer_, &QTimer::timeout, this,
          [this] { ring_->setPhase(ringPhase(secondsSinceReferenceDate())); });
  // Needed even before any values arrive: setValues() returns early for values equal to the
  // defaults, which would leave the labels empty and the button unset.
  refresh();
}

void ViewerStateCard::setValues(const Values& values) {
  if (values == values_) return;
  values_ = values;
  refresh();
}

void ViewerStateCard::refresh() {
  const ViewerLinkState& state = values_.state;
  // The ring and the light exclude each other, so one of them always holds the top place in the
  // column.
  const bool turning = waiting(state);
  ring_->setVisible(turning);
  lightBox_->setVisible(!turning);
  legend_->setText(q(legend(state)));
  title_->setText(q(title(state, values_.name)));
  detail_->setText(q(detail(values_)));
  const Button shown = button(state);
  button_->setVisible(shown != Button::none);
  switch (shown) {
    case Button::pairAgain:
      button_->setLabel(QStringLiteral("Pair again\u2026"));
      break;
    case Button::tryAgain:
      button_->setLabel(QStringLiteral("Try again"));
      break;
    case Button::connectAgain:
    // With no action the button is hidden, so the label it gets here is not seen.
    case Button::none:
      button_->setLabel(QStringLiteral("Connect again"));
      break;
  }
  runRing();
  update();
}

void ViewerStateCard::setOnScreen(bool onScreen) {
  onScreen_ = onScreen;
  runRing();
}

// Starts or stops the timer to match three conditions: a waiting state, a visible widget and a
// window on screen. Calling it when nothing has changed is harmless, because it returns if the
// timer already agrees.
void ViewerStateCard::runRing() {
  const bool run = waiting(values_.state) && isVisible() && onScreen_;
  if (run == ringTimer_.isActive()) return;
  if (run) {
    // Sets the phase at once; otherwise the ring would show its old place until the first tick, 16
    // ms later.
    ring_->setPhase(ringPhase(secondsSinceReferenceDate()));
    ringTimer_.start();
  } else {
    ringTimer_.stop();
  }
}

bool ViewerStateCard::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The layout has just placed the items: the plate behind them follows.
  if (event->type() == QEvent::LayoutRequest && values_.hasPicture) update();
  return handled;
}

// isVisible() already reflects the change when the show and hide events arrive, so both can leave
// the decision to runRing().
void ViewerStateCard::showEvent(QShowEvent*) { runRing(); }

void ViewerStateCard::hideEvent(QHideEvent*) { runRing(); }

QRectF ViewerStateCard::plate() const {
  if (!values_.hasPicture) return {};
  // The items' own extent: the title and the detail as wide as the lines they draw (a size
  // hint stops short of a long title's one line), the legend as wide as its text (its widget
  // spans the card), the rest as placed.
  qreal top = height(), bottom = 0, wide = 0;
  for (QWidget* item :
       std::initializer_list<QWidget*>{ring_, lightBox_, legend_, title_, detail_, button_}) {
    // isHidden() tells whether the item itself was hidden, so the extent can be measured even
    // while the card is not showing.
    if (item->isHidden()) continue;
    top = std::min<qreal>(top, item->geometry().top());
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height.
    bottom = std::max<qreal>(bottom, item->geometry().bottom() + 1);
    wide = std::max<qreal>(wide, std::min(item->sizeHint().width(), item->width()));
  }
  for (const LineLimitedLabel* label : {title_, detail_}) {
    if (!label->isHidden()) wide = std::max(wide, label->shownRect().width());
  }
  if (bottom <= top) return {};
  const QRectF inside =
      QRectF(rect()).adjusted(kPadding / 2, kPadding / 2, -kPadding / 2, -kPadding / 2);
  // In a card 600 wide, items 380 wide give a plate of 380 + 44 = 424, starting at x = 88. In one
  // 400 wide the limit is 400 - 24 = 376, starting at x = 12. The height is limited by the
  // intersection below.
  const qreal plateWidth = std::min(wide + 2 * kPlatePadding, inside.width());
  QRectF shape((width() - plateWidth) / 2, top - kPlatePadding, plateWidth,
               bottom - top + 2 * kPlatePadding);
  return shape.intersected(inside);
}

void ViewerStateCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF area(rect());
  // Over a picture this fill is translucent, so the picture shows through dimmed; without one it
  // is opaque.
  painter.fillRect(area, withAlpha(Vem::canvas(), backdrop()));
  // The glow is centred on the middle of the top edge and fades from a tenth of full amber to
  // nothing at its radius.
  QRadialGradient glow(QPointF(area.center().x(), area.top()), kGlowRadius);
  glow.setColorAt(0, withAlpha(Vem::amber(), 0.1));
  glow.setColorAt(1, withAlpha(Vem::amber(), 0));
  painter.fillRect(area, glow);
  // Child widgets paint after their parent, so the items end up on top of the plate.
  if (const QRectF shape = plate(); !shape.isEmpty()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Vem::canvas());
    painter.drawRoundedRect(shape, kPlateRadius, kPlateRadius);
    paintGlassPanel(painter, shape, kPlateRadius);
  }
}

}  // namespace tessaranth::ui
