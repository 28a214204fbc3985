/*
 * Lays out and paints the phone's toolbar: a capsule of buttons, with a notice above it while
 * control is off. setAvailableWidth() picks one of six layouts, and the buttons a layout leaves
 * out are reached through the menu of the "more" button. placeButtons() positions the children and
 * stores the divider's place, which paintBackground() reads later, so placing comes before
 * painting. The buttons draw nothing themselves: shadow, bar, buttons and notice go into
 * background_, and a change of look, layout or size empties it so that the next paintEvent()
 * rebuilds it.
 */
#include "phonewindow/phone_toolbar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <utility>

#include "phonewindow/phone_tool_button.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

const char* const kNotice = "View only \u00b7 turn on Control in Vembarlow on the phone";
constexpr qreal kNoticeSide = 12;
constexpr qreal kNoticeVertical = 6;
// Room for the shadow: its radius around the bar, moved down by its offset.
constexpr int kShadowSide = 10;
// 10 - 3 above and 10 + 3 below, for a shadow moved down by 3: change these together with the
// shadow's radius or offset, or the widget's edge cuts the shadow off.
constexpr int kShadowTop = 7;
constexpr int kShadowBottom = 13;
constexpr int kShadowSteps = 10;

QColor darkFill(qreal alpha) {
  QColor color(14, 15, 18);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QFont noticeFont() { return vemFont("Inter", PhoneToolbar::kNoticeFontSize, QFont::Medium); }

}  // namespace

PhoneToolbar::PhoneToolbar(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model) {
  setContentsMargins(kShadowSide, kShadowTop, kShadowSide, kShadowBottom);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  struct Spec {
    PhoneSymbol symbol;
    const char* help;
    std::function<void()> action;
  };
  // The order matters: a button's index here is also its index in buttons_, actions_ and
  // Layout::shown, and Button::pin and Button::lock are looked up in the same arrays.
  const std::array<Spec, buttonCount> specs{{
      {PhoneSymbol::back, "Back (Esc, or right-click)", std::move(callbacks.back)},
      {PhoneSymbol::home, "Home", std::move(callbacks.home)},
      {PhoneSymbol::recents, "Recents", std::move(callbacks.recents)},
      {PhoneSymbol::lock, "Lock the phone (unlock it again from here with its PIN)",
       std::move(callbacks.lock)},
      {PhoneSymbol::fit, "Fit the window to the phone", std::move(callbacks.fit)},
      {PhoneSymbol::pin, "Always on top", std::move(callbacks.pin)},
      {PhoneSymbol::stopFilled, "Stop showing the phone (the window stays)",
       std::move(callbacks.stop)},
      {PhoneSymbol::close, "Close (Ctrl+W, stops sharing)", std::move(callbacks.close)},
  }};
  menu_ = new QMenu(this);
  for (int i = 0; i < buttonCount; ++i) {
    buttons_[i] = new PhoneToolButton(specs[i].symbol, QString::fromUtf8(specs[i].help),
                                      specs[i].action, this);
    // In the menu, the same words as the button's tip, doing what the button does.
    PhoneToolButton* button = buttons_[i];
    // click() runs the button's action even while the button is hidden, which is when
    // placeButtons() shows this entry.
    actions_[i] = menu_->addAction(button->toolTip(), button, [button] { button->click(); });
  }
  actions_[Button::pin]->setText(QStringLiteral("Always on top"));
  actions_[Button::pin]->setCheckable(true);
  more_ = new PhoneToolButton(
      PhoneSymbol::more, QStringLiteral("More"),
      [this] {
        // Above the button: the bar sits at the bottom of the phone's screen.
        const QSize menuSize = menu_->sizeHint();
        menu_->popup(
            more_->mapToGlobal(QPoint(more_->width() - menuSize.width(), -menuSize.height())));
      },
      this);
  for (PhoneToolButton* button : buttons_) {
    // One picture for the whole toolbar: a repaint of the picture under it is one copy.
    button->setDrawnBy([this, button] {
      background_ = QPixmap();
      update(button->geometry());
    });
  }
  more_->setDrawnBy([this] {
    background_ = QPixmap();
    update(more_->geometry());
  });

  ui::bind(model_.pinned, this, [this](bool pinned) {
    PhoneToolButton* pin = buttons_[Button::pin];
    pin->setSymbol(pinned ? PhoneSymbol::pinFilled : PhoneSymbol::pin);
    pin->setLit(pinned);
    const QString help =
        pinned ? QStringLiteral("Always on top: on") : QStringLiteral("Always on top");
    pin->setToolTip(help);
    pin->setAccessibleName(help);
    // setChecked() emits toggled but not triggered, so following the model does not click the
    // button again.
    actions_[Button::pin]->setChecked(pinned);
  });
  ui::bind(model_.control, this, [this](bool control) {
    if (control == control_) return;
    control_ = control;
    relayOut();
    // The parent places the toolbar again at its new size, at once, hidden or not.
    if (QWidget* parent = parentWidget()) {
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(parent, &request);
    }
  });
  resize(sizeHint());
  // A widget not yet shown gets its resizeEvent() only when it appears, so the buttons are placed
  // by hand here.
  placeButtons();
}

const std::array<PhoneToolbar::Layout, 6>& PhoneToolbar::layouts() {
  constexpr std::array<bool, buttonCount> all{true, true, true, true, true, true, true, true};
  // Back, home, stop and close stay longest: the keys used most, and the way out.
  constexpr std::array<bool, buttonCount> most{true, true, false, false, false, false, true, true};
  constexpr std::array<bool, buttonCount> keys{true,  true,  false, false,
                                               false, false, false, false};
  constexpr std::array<bool, buttonCount> none{};
  // Widest first, since setAvailableWidth() takes the first that fits. Without the bar's padding
  // the last five are 211, 133, 113, 69 and 22 wide. A layout that drops a button needs `more`, or
  // that button could not be reached.
  static const std::array<Layout, 6> table{{
      {PhoneToolButton::kWidth, kButtonSpacing, kDividerPadding, all, false},
      {26, 0, 1, all, false},
      {26, 0, 1, most, true},
      {22, 0, 1, most, true},
      {22, 0, 1, keys, true},
      {22, 0, 1, none, true},
  }};
  return table;
}

bool PhoneToolbar::hasDivider(const Layout& layout) {
  bool key = false;
  bool command = layout.more;
  for (int i = 0; i < buttonCount; ++i) {
    if (!layout.shown[i]) continue;
    (i <= Button::lock ? key : command) = true;
  }
  return key && command;
}

QSizeF PhoneToolbar::barSize(const Layout& layout) {
  int count = layout.more ? 1 : 0;
  for (bool shown : layout.shown) count += shown ? 1 : 0;
  qreal items = count * layout.buttonWidth;
  int gaps = count - 1;
  if (hasDivider(layout)) {
    items += 1 + 2 * layout.dividerPadding;
    ++gaps;
  }
  return {items + std::max(gaps, 0) * layout.spacing + 2 * kBarPadding,
          PhoneToolButton::kHeight + 2 * kBarPadding};
}

void PhoneToolbar::setAvailableWidth(std::optional<qreal> width) {
  std::size_t level = 0;
  // Stops at the first layout that fits, or at the last whether it fits or not; no width at all
  // means the widest. For 140 plus the bar's padding, 211 is too wide and 133 fits, so the level
  // becomes 2.
  while (width && level + 1 < layouts().size() && barSize(layouts()[level]).width() > *width) {
    ++level;
  }
  if (level == level_) return;
  level_ = level;
  relayOut();
}

void PhoneToolbar::relayOut() {
  background_ = QPixmap();
  updateGeometry();
  resize(sizeHint());
  // resize() sends no event when the size stays the same, as when the notice is wider than both
  // the old and the new bar, so the buttons are placed here too.
  placeButtons();
  update();
}

QSizeF PhoneToolbar::noticeSize() const {
  if (control_) return {};
  const QFontMetricsF metrics(noticeFont());
  return {std::ceil(metrics.horizontalAdvance(QString::fromUtf8(kNotice))) + 2 * kNoticeSide,
          std::ceil(metrics.height()) + 2 * kNoticeVertical};
}

QSize PhoneToolbar::sizeHint() const {
  const QSizeF notice = noticeSize();
  const QSizeF bar = barSize();
  const qreal width = std::max(notice.width(), bar.width());
  const qreal height = control_ ? bar.height() : notice.height() + kRowSpacing + bar.height();
  const QMargins m = contentsMargins();
  return {static_cast<int>(std::ceil(width)) + m.left() + m.right(),
          static_cast<int>(std::ceil(height)) + m.top() + m.bottom()};
}

// The bar hangs from the bottom edge and the notice from the top; at the size from sizeHint(),
// kRowSpacing is what stays between them.
QRectF PhoneToolbar::barRect() const {
  const QRectF content = contentsRect();
  const QSizeF bar = barSize();
  return {content.center().x() - bar.width() / 2, content.bottom() - bar.height(), bar.width(),
          bar.height()};
}

QRectF PhoneToolbar::noticeRect() const {
  if (control_) return {};
  const QRectF content = contentsRect();
  const QSizeF notice = noticeSize();
  return {content.center().x() - notice.width() / 2, content.top(), notice.width(),
          notice.height()};
}

void PhoneToolbar::placeButtons() {
  const Layout& look = layout();
  const QRectF bar = barRect();
  qreal x = bar.left() + kBarPadding;
  const qreal y = bar.top() + kBarPadding;
  const bool divider = hasDivider(look);
  bool keys = true;
  auto place = [&](PhoneToolButton* button, bool command) {
    // The first command ends the keys, and the divider goes in before it. After four keys 26 wide
    // with no spacing the offset is 104: with a padding of 1 the line lands at 105 and the command
    // at 107.
    if (command && keys) {
      keys = false;
      if (divider) {
        dividerX_ = x + look.dividerPadding;
        x += 1 + 2 * look.dividerPadding + look.spacing;
      }
    }
    button->setFixedWidth(look.buttonWidth);
    button->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    button->show();
    x += look.buttonWidth + look.spacing;
  };
  for (int i = 0; i < buttonCount; ++i) {
    actions_[i]->setVisible(!look.shown[i]);
    if (!look.shown[i]) {
      buttons_[i]->hide();
      continue;
    }
    place(buttons_[i], i > Button::lock);
  }
  if (look.more) {
    place(more_, true);
  } else {
    more_->hide();
    // A menu still open would otherwise stay on the screen with its button gone and its entries
    // all hidden.
    menu_->hide();
  }
}

void PhoneToolbar::resizeEvent(QResizeEvent*) {
  background_ = QPixmap();
  placeButtons();
}

void PhoneToolbar::paintBackground(QPainter& painter) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar = barRect();
  // A soft shadow: nested capsules, each adding a little black, growing fainter outward.
  for (int step = kShadowSteps; step >= 1; --step) {
    const qreal grow = kShadowRadius * step / kShadowSteps;
    // The ten fractions run from 0.1 at the outermost capsule to 1.0 at the innermost, 5.5 in all;
    // times 2 / 11 that makes 1, so the alphas add up to kShadowOpacity.
    const qreal weight = 2.0 * kShadowOpacity / (kShadowSteps + 1);
    painter.fillPath(
        VemButton::capsule(bar.adjusted(-grow, -grow, grow, grow).translated(0, kShadowOffset)),
        withAlpha(Qt::black, weight * (1 - (step - 1.0) / kShadowSteps)));
  }
  const QPainterPath capsule = VemButton::capsule(bar);
  // Source replaces the shadow inside the capsule instead of blending with it, which would darken
  // the translucent bar.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillPath(capsule, darkFill(0.88));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setPen(QPen(withAlpha(Qt::white, 0.12), 1));
  painter.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path, so half a point of inset keeps the outline inside the
  // bar.
  painter.drawPath(VemButton::capsule(bar.adjusted(0.5, 0.5, -0.5, -0.5)));

  if (hasDivider(layout())) {
    painter.fillRect(QRectF(dividerX_, bar.center().y() - kDividerHeight / 2, 1, kDividerHeight),
                     Vem::hairline());
  }

  for (const PhoneToolButton* button : buttons_) {
    // isHidden() reports what placeButtons() decided; isVisible() would also be false while the
    // toolbar itself is not shown.
    if (button->isHidden()) continue;
    PhoneToolButton::paintLook(painter, QRectF(button->geometry()), button->symbol(),
                               button->isLit(), button->isHovered());
  }
  if (!more_->isHidden()) {
    PhoneToolButton::paintLook(painter, QRectF(more_->geometry()), more_->symbol(), more_->isLit(),
                               more_->isHovered());
  }

  if (!control_) {
    const QRectF notice = noticeRect();
    painter.fillPath(VemButton::capsule(notice), darkFill(0.92));
    painter.setPen(QPen(withAlpha(Vem::amber(), 0.4), 1));
    painter.drawPath(VemButton::capsule(notice.adjusted(0.5, 0.5, -0.5, -0.5)));
    painter.setFont(noticeFont());
    painter.setPen(Vem::amber());
    painter.drawText(notice, Qt::AlignCenter, QString::fromUtf8(kNotice));
  }
}

void PhoneToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal ratio = painter.device()->devicePixelRatioF();
  // A new pixel ratio, as on a move to another screen, needs a new picture even though nothing in
  // the toolbar changed.
  if (background_.isNull() || background_.devicePixelRatioF() != ratio) {
    background_ = QPixmap((QSizeF(size()) * ratio).toSize());
    background_.setDevicePixelRatio(ratio);
    background_.fill(Qt::transparent);
    QPainter cache(&background_);
    paintBackground(cache);
  }
  painter.drawPixmap(0, 0, background_);
}

}  // namespace tessaranth::ui
