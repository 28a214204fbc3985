#include "phonewindow/phone_status_card.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

#include "ui/led.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/peer_text.h"

namespace tessaranth::ui {

namespace {

using Kind = PhoneScreen::Kind;

const char* const kAskTip =
    "Asks the phone again. Android asks you to allow it every time. (Return)";
QFont titleFont() { return vemFont("Inter Tight", 17, QFont::DemiBold); }

const char* const kLinkAgain = "Open Vembarlow on the phone to link it, then show it again here.";

// At most what the labels lay out (plain_text.h) of a text that may hold a phone's name: the
// conversion never walks a whole long text.
QString q(const std::string& text) {
  return QString::fromStdString(boundedText(text, 4 * static_cast<std::size_t>(kShownMax)));
}

}  // namespace

PhoneStatusCard::Content PhoneStatusCard::content(const PhoneChromeModel& model) {
  Content c;
  const PhoneScreen& screen = *model.screen;
  const Kind kind = screen.kind();
  const std::string& name = *model.name;
  const bool linked = *model.linked;
  const bool relinking = *model.relinking;

  if (!linked)
    c.busy = relinking;
  else
    c.busy = kind == Kind::connecting || kind == Kind::requesting || kind == Kind::asking ||
             (kind == Kind::sharing && !*model.hasVideo);

  if (!linked) {
    c.legend = relinking ? "Relinking" : "Phone screen \u00b7 not linked";
  } else {
    switch (kind) {
      case Kind::notLinked:
      case Kind::reachable:
      case Kind::reaching:
      case Kind::connecting:
      case Kind::unsupported:
        c.legend = "Phone screen";
        break;
      case Kind::ready:
        c.legend = "Phone screen \u00b7 stopped";
        break;
      case Kind::requesting:
      case Kind::asking:
        c.legend = "Phone screen \u00b7 waiting";
        break;
      case Kind::sharing:
        c.legend = "Phone screen \u00b7 starting";
        break;
      case Kind::ended:
        c.legend = screen.reason() == PhoneScreen::Reason::denied
                       ? "Phone screen \u00b7 not allowed"
                       : "Phone screen \u00b7 stopped";
        break;
    }
  }

  if (!linked) {
    if (relinking)
      c.title = "Reaching " + name + " again\u2026";
    else if (*model.lastEnded)
      c.title = PhoneScreen::ended(**model.lastEnded).title(name);
    else
      c.title = name + " isn't linked";
  } else if (kind == Kind::sharing) {
    c.title = "Starting the picture\u2026";
  } else {
    c.title = screen.title(name);
  }

  if (!linked) {
    if (relinking)
      c.detail = "The picture comes back by itself when the link does.";
    else if (*model.lastEnded == std::string(PhoneScreen::Reason::locked))
      c.detail = std::string("Android stopped sharing when it locked, and the link went too. ") +
                 kLinkAgain;
    else
      c.detail = std::string("The link went too. ") + kLinkAgain;
  } else if (kind == Kind::sharing) {
    c.detail = "The first frame is on its way.";
  } else if (kind == Kind::ready) {
    c.detail = "Show it again any time.";
  } else {
    c.detail = std::string(screen.detail(name, *model.control, *model.startsItself));
  }

  switch (kind) {
    case Kind::unsupported:
      c.light = Vem::red();
      break;
    case Kind::sharing:
      c.light = Vem::green();
      break;
    case Kind::ended:
      c.light = screen.reason() == PhoneScreen::Reason::denied ||
                        screen.reason() == PhoneScreen::Reason::error
                    ? Vem::red()
                    : Vem::amber();
      break;
    default:
      c.light = Vem::amber();
      break;
  }

  if (!linked) {
    c.buttons = Buttons::close;
  } else {
    switch (kind) {
      case Kind::reachable:
      case Kind::ready:
      case Kind::ended:
        c.buttons = Buttons::closeAndAsk;
        c.askTitle = std::string(screen.askTitle());
        break;
      case Kind::notLinked:
      case Kind::unsupported:
        c.buttons = Buttons::close;
        break;
      case Kind::reaching:
      case Kind::requesting:
      case Kind::asking:
        c.buttons = Buttons::cancel;
        break;
      case Kind::connecting:
      case Kind::sharing:
        c.buttons = Buttons::none;
        break;
    }
  }
  return c;
}

DotRing::Values PhoneStatusCard::ringValues(double phase) { return DotRing::waiting(phase); }

double PhoneStatusCard::ringPhase() {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return std::fmod(seconds, kRingTurnSeconds) / kRingTurnSeconds;
}

QPainterPath PhoneStatusCard::roundedPath(const QRectF& rect, const std::vector<double>& radii) {
  const double limit = std::min(rect.width(), rect.height()) / 2;
  auto radius = [&](std::size_t i) {
    const double r = i < radii.size() && std::isfinite(radii[i]) ? radii[i] : 0;
    return std::clamp(r, 0.0, limit);
  };
  const double tl = radius(0), tr = radius(1), br = radius(2), bl = radius(3);
  QPainterPath path;
  path.moveTo(rect.left() + tl, rect.top());
  path.lineTo(rect.right() - tr, rect.top());
  path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - br);
  path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(rect.left() + bl, rect.bottom());
  path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(rect.left(), rect.top() + tl);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

PhoneStatusCard::PhoneStatusCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), callbacks_(std::move(callbacks)) {
  setAttribute(Qt::WA_NoSystemBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
  // The stretches around the message (or the lock card) take no room of their own: all the card
  // has inside its padding is the content's.
  outer->setSpacing(0);
  outer->addStretch();

  message_ = new QWidget(this);
  auto* column = new QVBoxLayout(message_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  ring_ = new DotRing(ringValues(0), message_);
  ring_->setFixedSize(44, 44);
  lightBox_ = new QWidget(message_);
  lightBox_->setFixedSize(16, 16);
  light_ = new Led(Vem::amber(), true, 8, lightBox_);
  light_->move(4, 4);
  // The caption's look, wrapping: on one line it would be cut at both ends on a narrow card.
  legend_ = new LineLimitedLabel(Legend::font(10.5), Vem::amber(), 0, 0, message_);
  // Whole on as many lines as it takes, up to a bound: a phone's name is often long.
  title_ = new LineLimitedLabel(titleFont(), Vem::ink(), kMostTitleLines, 0, message_);
  detail_ = new LineLimitedLabel(vemFont("Inter", kDetailSize), Vem::ink2(), 0, 300, message_);
  buttonRow_ = new QWidget(message_);
  auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight, buttonRow_);
  buttonLine_ = buttons;
  buttons->setContentsMargins(0, kButtonsTop, 0, 0);
  buttons->setSpacing(kButtonSpacing);
  left_ = new VemButton(QStringLiteral("Close"), VemButton::Kind::neutral, buttonRow_);
  ask_ = new VemButton(QString(), VemButton::Kind::primary, buttonRow_);
  ask_->setToolTip(QString::fromUtf8(kAskTip));
  // The keys stay with the frame view, which answers Return for the ask button.
  left_->setFocusPolicy(Qt::NoFocus);
  ask_->setFocusPolicy(Qt::NoFocus);
  buttons->addWidget(left_, 0, Qt::AlignHCenter);
  buttons->addWidget(ask_, 0, Qt::AlignHCenter);
  buttons->setAlignment(Qt::AlignHCenter);
  connect(left_, &QAbstractButton::clicked, this, [this] {
    const auto& fire = buttons_ == Buttons::cancel ? callbacks_.stop : callbacks_.close;
    if (fire) fire();
  });
  connect(ask_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.askAgain) callbacks_.askAgain();
  });
  column->addWidget(ring_, 0, Qt::AlignHCenter);
  column->addWidget(lightBox_, 0, Qt::AlignHCenter);
  column->addWidget(legend_);
  column->addWidget(title_);
  column->addWidget(detail_, 0, Qt::AlignHCenter);
  column->addWidget(buttonRow_);
  outer->addWidget(message_);
  outer->addStretch();

  ringTimer_.setInterval(16);
  connect(&ringTimer_, &QTimer::timeout, this,
          [this] { ring_->setValues(ringValues(ringPhase())); });

  auto again = [this](const auto&) { refresh(); };
  ui::bind(model_.screen, this, again);
  ui::bind(model_.linked, this, again);
  ui::bind(model_.relinking, this, again);
  ui::bind(model_.lastEnded, this, again);
  ui::bind(model_.name, this, again);
  ui::bind(model_.control, this, again);
  ui::bind(model_.startsItself, this, again);
  ui::bind(model_.hasVideo, this, again);
  ui::bind(model_.locked, this, again);
  ui::bind(model_.unlocking, this, again);
  ui::bind(model_.radii, this, [this](const std::vector<double>&) { update(); });
  ui::bind(model_.cutoutInsets, this, [this](const std::vector<double>&) { fitMargins(); });
}

void PhoneStatusCard::showLock(bool shown) {
  if (shown == bool(lockCard_)) return;
  if (shown) {
    // A fresh card each time: empty entry, remember on.
    PhoneLockCard::Callbacks callbacks{callbacks_.unlock, callbacks_.forgetUnlock,
                                       callbacks_.close};
    lockCard_ = new PhoneLockCard(model_, std::move(callbacks), this);
    // All the height there is: what does not fit scrolls inside the lock card.
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, lockCard_, 1);
    // A click anywhere on the card, around the lock card too, gives the keyboard to the lock
    // card (its entry while a secret is to be typed): left to go up to the frame view, it would
    // type what follows into the hidden phone.
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(lockCard_);
    lockCard_->onNeedChanged = [this] {
      if (onNeedChanged) onNeedChanged();
    };
  } else {
    setFocusProxy(nullptr);
    setFocusPolicy(Qt::NoFocus);
    std::unique_ptr<PhoneLockCard>(lockCard_.data()).reset();
  }
  if (onNeedChanged) onNeedChanged();
}

bool PhoneStatusCard::fits(QSize size, const std::vector<double>& insets) const {
  // Hidden, the card holds nothing: the picture shows.
  if (isHidden()) return true;
  const QSize inside = size.shrunkBy(marginsFor(size, insets));
  // The lock card takes all the card has inside its padding.
  if (lockCard_) return lockCard_->fits(inside);
  const int width = inside.width();
  if (width < messageLeastWidth()) return false;
  // The title whole, unless no card is wide enough for that.
  if (!wholeTitleAt(width) && wholeTitleAt(std::max(width, kWidestColumn))) return false;
  return messagePlan(width, inside.height()).height <= inside.height();
}

int PhoneStatusCard::titleLinesAt(int width) const {
  // As the label breaks them: at word boundaries, or anywhere inside a word too long for a line.
  const QString& text = title_->text();
  if (text.isEmpty() || width <= 0) return 0;
  QTextLayout layout(text, titleFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  const int most = kMostTitleLines + 1;
  while (lines < most) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

bool PhoneStatusCard::wholeTitleAt(int width) const {
  return titleLinesAt(width) <= kMostTitleLines;
}

int PhoneStatusCard::messageLeastWidth() const {
  // Every shown button at its own width, one above the other at the least, and the caption and
  // the sentence broken only between words.
  int least = 0;
  for (const VemButton* button : {left_, ask_})
    if (!button->isHidden()) least = std::max(least, button->sizeHint().width());
  const auto longestWord = [](const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    int word = 0;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      word = std::max(word, static_cast<int>(std::ceil(metrics.horizontalAdvance(part))));
    return word;
  };
  least = std::max(least, longestWord(legend_->text(), Legend::font(kLegendSize)));
  least = std::max(least, longestWord(detail_->text(), vemFont("Inter", kDetailSize)));
  return least;
}

bool PhoneStatusCard::buttonsSideBySide(int width) const {
  int row = 0;
  int shown = 0;
  for (const VemButton* button : {left_, ask_}) {
    if (button->isHidden()) continue;
    row += button->sizeHint().width();
    ++shown;
  }
  return row + kButtonSpacing * std::max(0, shown - 1) <= width;
}

PhoneStatusCard::MessagePlan PhoneStatusCard::messagePlan(int width, int height) const {
  const int indicator = busy_ ? ring_->height() : lightBox_->height();
  const int legend = legend_->heightForWidth(width);
  const int title = static_cast<int>(std::ceil(std::min(titleLinesAt(width), kMostTitleLines) *
                                               QFontMetricsF(titleFont()).lineSpacing()));
  // Centred at the width it asks for, up to the card's.
  const int detail = detail_->heightForWidth(std::min(width, detail_->sizeHint().width()));
  const bool side = buttonsSideBySide(width);
  int row = 0;
  for (const VemButton* button : {left_, ask_}) {
    if (button->isHidden()) continue;
    const int h = button->sizeHint().height();
    row = side ? std::max(row, h) : row + (row > 0 ? kButtonSpacing : 0) + h;
  }
  const int buttons = kButtonsTop + row;
  const auto planned = [&](bool withIndicator, int spacing, bool withDetail) {
    MessagePlan plan{withIndicator, spacing, withDetail, side, 0};
    std::vector<int> items;
    if (withIndicator) items.push_back(indicator);
    items.push_back(legend);
    items.push_back(title);
    if (withDetail) items.push_back(detail);
    items.push_back(buttons);
    for (int item : items) plan.height += item;
    plan.height += spacing * (static_cast<int>(items.size()) - 1);
    return plan;
  };
  // The first that holds it all: the whole column; without the light or the ring, which the
  // caption says again; closer together; then without the sentence, which the title sums up.
  const MessagePlan options[] = {planned(true, kSpacing, true), planned(false, kSpacing, true),
                                 planned(false, kSpacing / 2, true),
                                 planned(false, kSpacing / 2, false)};
  for (const MessagePlan& option : options)
    if (option.height <= height) return option;
  return options[std::size(options) - 1];
}

void PhoneStatusCard::arrangeMessage() {
  if (!layout()) return;
  const QSize inside = size().shrunkBy(layout()->contentsMargins());
  const MessagePlan plan = messagePlan(inside.width(), inside.height());
  const bool locking = bool(lockCard_);
  ring_->setVisible(busy_ && plan.indicator);
  lightBox_->setVisible(!busy_ && plan.indicator);
  const bool spin = busy_ && plan.indicator && !locking;
  if (spin != ringTimer_.isActive()) {
    if (spin) {
      ring_->setValues(ringValues(ringPhase()));
      ringTimer_.start();
    } else {
      ringTimer_.stop();
    }
  }
  message_->layout()->setSpacing(plan.spacing);
  // The outer column places the message by the height its words take at their own widths: it is
  // held to what they take at the card's.
  // (A card not yet laid out is smaller than its padding.)
  message_->setMinimumHeight(std::max(0, std::min(plan.height, inside.height())));
  detail_->setVisible(plan.detail);
  // Said with the title when the sentence gives way.
  title_->setAccessibleDescription(plan.detail ? QString() : detail_->text());
  const auto direction = plan.sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (buttonLine_->direction() != direction) buttonLine_->setDirection(direction);
}

void PhoneStatusCard::refresh() {
  const bool locking = model_.showingLock();
  showLock(locking);
  message_->setVisible(!locking);
  const Content c = content(model_);
  busy_ = c.busy;
  light_->setColor(c.light);
  legend_->setText(Legend::shown(q(c.legend)));
  legend_->setAccessibleName(q(c.legend));
  legend_->setColor(c.light);
  title_->setText(q(c.title));
  detail_->setText(q(c.detail));
  buttons_ = c.buttons;
  left_->setVisible(c.buttons != Buttons::none);
  left_->setLabel(c.buttons == Buttons::cancel ? QStringLiteral("Cancel")
                                               : QStringLiteral("Close"));
  ask_->setVisible(c.buttons == Buttons::closeAndAsk);
  ask_->setLabel(q(c.askTitle));
  arrangeMessage();
  // What fits() reads besides the size: the window's least size follows it.
  const QString need = QString::number(int(locking)) + QString::number(int(c.busy)) +
                       QString::number(int(c.buttons)) + legend_->text() + QLatin1Char('\n') +
                       title_->text() + QLatin1Char('\n') + detail_->text() + QLatin1Char('\n') +
                       ask_->label();
  if (need != need_) {
    need_ = need;
    if (onNeedChanged) onNeedChanged();
  }
}

void PhoneStatusCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitMargins();
  arrangeMessage();
}

void PhoneStatusCard::fitMargins() {
  layout()->setContentsMargins(marginsFor(size(), *model_.cutoutInsets));
  arrangeMessage();
}

QMargins PhoneStatusCard::marginsFor(QSize size, const std::vector<double>& insets) {
  const int padding = static_cast<int>(kPadding);
  const int column = 300 - 2 * padding;
  const int side = std::clamp((size.width() - column) / 2, kLeastSidePadding, padding);
  // A short screen (the smallest windows, a phone on its side) gives up its top and bottom padding
  // too, down to the same least, so that the lock card's controls leave room for its words.
  const int ends = std::clamp((size.height() - kShortHeight) / 2, kLeastSidePadding, padding);
  // Words that scroll would pass under a camera cutout: the edge it lies at keeps clear of it.
  const auto clear = [&](std::size_t edge, int least) {
    if (edge >= insets.size() || !(insets[edge] > 0)) return least;
    return std::max(least, static_cast<int>(std::ceil(insets[edge])) + kCutoutGap);
  };
  return {clear(0, side), clear(1, ends), clear(2, side), clear(3, ends)};
}

void PhoneStatusCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  painter.setClipPath(roundedPath(area, *model_.radii));
  // Opaque, after a picture too: the last picture's bands showing through would run into the
  // text.
  painter.fillRect(area, Vem::canvas());
  QRadialGradient glow(QPointF(area.center().x(), area.top()), kGlowRadius);
  glow.setColorAt(0, withAlpha(Vem::amber(), 0.1));
  glow.setColorAt(1, withAlpha(Vem::amber(), 0));
  painter.fillRect(area, glow);
}

}  // namespace tessaranth::ui
