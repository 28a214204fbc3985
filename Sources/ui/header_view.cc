#include "ui/header_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <cmath>

#include "ui/elided_label.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/published_binding.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kCaptionSize = 10.5;
constexpr qreal kLightSize = 8;
// The light's centre sits this far above the wordmark's baseline.
constexpr qreal kLightAboveBaseline = 8;
constexpr int kGlowRoom = 6;

QFont wordmarkFont() {
  QFont font = vemFont(QStringLiteral("Inter Tight"), 22, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  return font;
}

// `widget` moved down by `top` inside a box of its own, so that a row aligned to the top lines
// it up with the wordmark's baseline; `room` more on the other sides leaves space for a glow,
// which a widget may only draw inside its parent.
QWidget* loweredBy(QWidget* widget, int top, int room = 0) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(room, std::max(top, 0), room, room);
  layout->setSpacing(0);
  layout->addWidget(widget);
  layout->addStretch(1);
  return box;
}

}  // namespace

HeaderView::HeaderView(HostUi& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* row = new QHBoxLayout(this);
  // The light's box reaches kGlowRoom beyond the light on each side, into the margin and spacing.
  row->setContentsMargins(24 - kGlowRoom, 36, 24, 16);
  row->setSpacing(0);

  auto* wordmark = new QLabel(QStringLiteral("VEMBARLOW"));
  wordmark->setTextFormat(Qt::PlainText);
  wordmark->setFont(wordmarkFont());
  setTextColour(wordmark, Vem::ink());
  wordmark->setContentsMargins(0, 0, 0, 0);
  wordmark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const qreal baseline = QFontMetricsF(wordmark->font()).ascent();

  led_ = new Led(Vem::amber(), true, kLightSize);
  row->addWidget(
      loweredBy(led_, qRound(baseline - kLightAboveBaseline - kLightSize / 2), kGlowRoom), 0,
      Qt::AlignTop);
  row->addSpacing(12 - kGlowRoom);

  auto* title = new QWidget;
  auto* titleColumn = new QVBoxLayout(title);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(4);
  titleColumn->addWidget(wordmark);
  hostLine_ = new ElidedLabel;
  hostLine_->setFont(Legend::font(kCaptionSize));
  setTextColour(hostLine_, Vem::ink2());
  hostLine_->setFullText(
      Legend::shown(QStringLiteral("Host · ") + QString::fromStdString(host_.hostName())));
  titleColumn->addWidget(hostLine_);
  row->addWidget(title, 1, Qt::AlignTop);

  // Spacing, a flexible space of at least 16 (the title's stretch), spacing.
  row->addSpacing(12 + 16 + 12);
  status_ = new Legend(QString(), Vem::amber(), kCaptionSize);
  const qreal statusAscent = QFontMetricsF(Legend::font(kCaptionSize)).ascent();
  // The legend centres its line in its own height; its baseline is then its ascent plus half the
  // slack, which is none at its own size hint.
  row->addWidget(loweredBy(status_, qRound(baseline - statusAscent)), 0, Qt::AlignTop);

  HostState& state = host_.state();
  ui::bind(state.link, this, [this](const auto&) { refresh(); });
  ui::bind(state.listening, this, [this](bool) { refresh(); });
  ui::bind(host_.phoneScreen(), this, [this](const PhoneScreen&) { refresh(); });
}

QString HeaderView::statusLine(const std::optional<HostLink>& link, bool listening,
                               const PhoneScreen& phone) {
  if (link && link->computer) return QStringLiteral("Being viewed");
  if (link && phone.kind() == PhoneScreen::Kind::sharing) {
    return QStringLiteral("Linked · phone on screen");
  }
  if (link) return QStringLiteral("Linked");
  if (listening) return QStringLiteral("Online · awaiting link");
  return QStringLiteral("Starting");
}

QColor HeaderView::headerColor(const std::optional<HostLink>& link, bool listening) {
  if (link) return Vem::green();
  return listening ? Vem::amber() : Vem::red();
}

QString HeaderView::status() const { return status_->text(); }

QColor HeaderView::color() const { return led_->color(); }

void HeaderView::refresh() {
  const HostState& state = host_.state();
  const QColor colour = headerColor(state.link.get(), state.listening.get());
  led_->setColor(colour);
  status_->setColor(colour);
  status_->setText(statusLine(state.link.get(), state.listening.get(), host_.phoneScreen().get()));
}

}  // namespace tessaranth::ui
