#include "phonewindow/phone_toolbar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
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
  for (int i = 0; i < buttonCount; ++i) {
    buttons_[i] = new PhoneToolButton(specs[i].symbol, QString::fromUtf8(specs[i].help),
                                      specs[i].action, this);
    // One picture for the whole toolbar: a repaint of the picture under it is one copy.
    PhoneToolButton* button = buttons_[i];
    button->setDrawnBy([this, button] {
      background_ = QPixmap();
      update(button->geometry());
    });
  }

  ui::bind(model_.pinned, this, [this](bool pinned) {
    PhoneToolButton* pin = buttons_[Button::pin];
    pin->setSymbol(pinned ? PhoneSymbol::pinFilled : PhoneSymbol::pin);
    pin->setLit(pinned);
    const QString help =
        pinned ? QStringLiteral("Always on top: on") : QStringLiteral("Always on top");
    pin->setToolTip(help);
    pin->setAccessibleName(help);
  });
  ui::bind(model_.control, this, [this](bool control) {
    if (control == control_) return;
    control_ = control;
    background_ = QPixmap();
    updateGeometry();
    resize(sizeHint());
    placeButtons();
    update();
    // The parent places the toolbar again at its new size, at once, hidden or not.
    if (QWidget* parent = parentWidget()) {
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(parent, &request);
    }
  });
  resize(sizeHint());
  placeButtons();
}

QSizeF PhoneToolbar::noticeSize() const {
  if (control_) return {};
  const QFontMetricsF metrics(noticeFont());
  return {std::ceil(metrics.horizontalAdvance(QString::fromUtf8(kNotice))) + 2 * kNoticeSide,
          std::ceil(metrics.height()) + 2 * kNoticeVertical};
}

QSizeF PhoneToolbar::barSize() const {
  const qreal divider = 1 + 2 * kDividerPadding;
  const qreal items = int(buttonCount) * PhoneToolButton::kWidth + divider;
  const qreal gaps = int(buttonCount) * kButtonSpacing;  // nine items, eight gaps
  return {items + gaps + 2 * kBarPadding, PhoneToolButton::kHeight + 2 * kBarPadding};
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
  const QRectF bar = barRect();
  qreal x = bar.left() + kBarPadding;
  const qreal y = bar.top() + kBarPadding;
  for (int i = 0; i < buttonCount; ++i) {
    buttons_[i]->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    x += PhoneToolButton::kWidth + kButtonSpacing;
    if (i == Button::lock) x += 1 + 2 * kDividerPadding + kButtonSpacing;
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
    const qreal weight = 2.0 * kShadowOpacity / (kShadowSteps + 1);
    painter.fillPath(
        VemButton::capsule(bar.adjusted(-grow, -grow, grow, grow).translated(0, kShadowOffset)),
        withAlpha(Qt::black, weight * (1 - (step - 1.0) / kShadowSteps)));
  }
  const QPainterPath capsule = VemButton::capsule(bar);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillPath(capsule, darkFill(0.88));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setPen(QPen(withAlpha(Qt::white, 0.12), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(VemButton::capsule(bar.adjusted(0.5, 0.5, -0.5, -0.5)));

  const qreal dividerX =
      bar.left() + kBarPadding + 4 * (PhoneToolButton::kWidth + kButtonSpacing) + kDividerPadding;
  painter.fillRect(QRectF(dividerX, bar.center().y() - kDividerHeight / 2, 1, kDividerHeight),
                   Vem::hairline());

  for (const PhoneToolButton* button : buttons_)
    PhoneToolButton::paintLook(painter, QRectF(button->geometry()), button->symbol(),
                               button->isLit(), button->isHovered());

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
