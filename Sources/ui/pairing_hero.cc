#include "ui/pairing_hero.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/dot_ring.h"
#include "ui/glow_effect.h"
#include "ui/legend.h"
#include "ui/published_binding.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kRadius = 20;
constexpr int kPadding = 24;
constexpr int kWideQr = 176;
constexpr int kCompactQr = 160;
constexpr int kDetailsMaxWidth = 420;
constexpr qreal kCodeSize = 40;
constexpr qreal kCodeSmallest = 0.7;  // of kCodeSize, when the width is short
constexpr qreal kCodeRingInset = 12;  // room between the code's text and its focus ring

const QString kCopyTitle = QStringLiteral("Copy pairing link");
const QString kCopiedTitle = QStringLiteral("Copied");

}  // namespace

PairingHero::PairingHero(HostUi& host, bool compact, QWidget* parent)
    : QWidget(parent), host_(host), compact_(compact) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

  qr_ = new QrCodeView(QString(), 10, 14);
  layout_->addWidget(qr_);

  details_ = new QWidget;
  auto* column = new QVBoxLayout(details_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Beside the QR code the details stand centred on it; stacked, the stretches take nothing.
  column->addStretch(1);

  column->addWidget(new Legend(QStringLiteral("Pairing code"), Vem::ink2(), 10.5));

  code_ = new QLabel;
  code_->setObjectName(QStringLiteral("pairingCode"));
  code_->setTextFormat(Qt::PlainText);
  code_->setFont(Vem::doto(kCodeSize));
  setTextColour(code_, Vem::amber());
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  code_->setFocusPolicy(Qt::StrongFocus);
  code_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  codeGlow_ = new GlowEffect(code_);
  codeGlow_->setGlow(withAlpha(Vem::amber(), 0.55), 12);
  code_->setGraphicsEffect(codeGlow_);
  // The ring is the card's to draw, outside the glow and wider than the label's own repaint.
  code_->installEventFilter(this);
  column->addWidget(code_);

  auto* countdownRow = new QHBoxLayout;
  countdownRow->setContentsMargins(0, 0, 0, 0);
  countdownRow->setSpacing(8);
  DotRing::Values ring;
  ring.dots = 36;
  ring.dotSize = 2.6;
  ring.color = Vem::amber();
  ring_ = new DotRing(ring);
  ring_->setFixedSize(24, 24);
  countdownRow->addWidget(ring_, 0, Qt::AlignVCenter);
  countdown_ = new QLabel;
  countdown_->setTextFormat(Qt::PlainText);
  // A monospaced face: the digits keep their places as they count down.
  countdown_->setFont(vemFont(QStringLiteral("IBM Plex Mono"), 11));
  setTextColour(countdown_, Vem::ink2());
  // Held at the size of its longest text: a label whose size may change has every layout up to
  // the window's run again when its text does, and this one's changes every second.
  countdown_->setText(countdownText(kCodeLifetime));
  countdown_->setFixedSize(countdown_->sizeHint());
  countdownRow->addWidget(countdown_, 0, Qt::AlignVCenter);
  countdownRow->addSpacing(8);
  countdownRow->addStretch(1);
  newCode_ = new VemButton(QStringLiteral("New code"));
  newCode_->setToolTip(QStringLiteral("Makes a fresh code now (the old one stops working)"));
  connect(newCode_, &QAbstractButton::clicked, this, [this] { host_.rotateCode(); });
  countdownRow->addWidget(newCode_, 0, Qt::AlignVCenter);
  column->addLayout(countdownRow);

  instruction_ = new QLabel;
  instruction_->setTextFormat(Qt::PlainText);
  instruction_->setWordWrap(true);
  instruction_->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  setTextColour(instruction_, Vem::ink2());
  column->addWidget(instruction_);

  copy_ = new VemButton(kCopyTitle);
  copy_->setToolTip(QStringLiteral(
      "For another computer (it has no camera): paste it into Connect to a Computer there. It "
      "holds the code, so keep it to yourself."));
  connect(copy_, &QAbstractButton::clicked, this, [this] { copyLink(); });
  column->addWidget(copy_, 0, Qt::AlignLeft);
  column->addStretch(1);

  // The details take the width up to their limit; what is left stays empty at the trailing side.
  layout_->addWidget(details_, 1);
  layout_->addStretch(0);
  setCompact(compact);

  HostState& state = host_.state();
  ui::bind(state.code, this, [this](const std::string&) {
    refreshCode();
    refreshLink();
  });
  ui::bind(state.codeExpiresAt, this, [this](WallTime) { tick(); });
  // The link also carries the addresses and the port (bound once the listener is up).
  ui::bind(state.addresses, this, [this](const auto&) { refreshLink(); });
  ui::bind(state.listening, this, [this](bool) { refreshLink(); });
  ui::bind(state.advertisement, this, [this](const HostAdvertisement& advertisement) {
    instruction_->setText(instruction(advertisement));
  });
}

QString PairingHero::instruction(const HostAdvertisement& advertisement) {
  // Nearby lists this computer only while its service record is on the network.
  if (advertisement.kind == HostAdvertisement::Kind::advertised) {
    return QStringLiteral(
        "Open Vembarlow on your phone and scan this, or pick this computer under Nearby and type "
        "the code. On another computer: Connect to a Computer, then this code or the pairing "
        "link.");
  }
  return QStringLiteral(
      "Open Vembarlow on your phone and scan this. On another computer: Connect to a Computer, "
      "then this code or the pairing link.");
}

void PairingHero::setCompact(bool compact) {
  compact_ = compact;
  if (compact) {
    layout_->setDirection(QBoxLayout::TopToBottom);
    layout_->setSpacing(16);
    layout_->setAlignment(qr_, Qt::AlignLeft);
    qr_->setFixedSize(kCompactQr, kCompactQr);
    details_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    layout_->setDirection(QBoxLayout::LeftToRight);
    layout_->setSpacing(24);
    layout_->setAlignment(qr_, Qt::AlignVCenter);
    qr_->setFixedSize(kWideQr, kWideQr);
    details_->setMaximumWidth(kDetailsMaxWidth);
  }
  fitCode();
}

QString PairingHero::formatCode(const std::string& code) {
  const QString text = QString::fromStdString(code);
  if (text.size() != 8) return text;
  return text.left(4) + QLatin1Char('-') + text.right(4);
}

double PairingHero::timeLeft(WallTime expiresAt, WallTime now) {
  const double left = toSeconds(expiresAt - now);
  if (!(left > 0)) return 0;
  return std::min(left, kCodeLifetime);
}

QString PairingHero::countdownText(double left) {
  const long long s = std::isfinite(left) && left > 0 ? static_cast<long long>(left) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "Renews in %lld:%02d", s / 60, static_cast<int>(s % 60));
  return QString::fromLatin1(text);
}

QString PairingHero::countdown() const { return countdown_->text(); }

double PairingHero::ringProgress() const { return ring_->values().progress; }

void PairingHero::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect());
  paintGlassPanel(painter, card, kRadius);
  QPen ticks(withAlpha(Vem::amber(), 0.55), 1.2);
  ticks.setCapStyle(Qt::RoundCap);
  ticks.setJoinStyle(Qt::RoundJoin);
  painter.setPen(ticks);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(cornerTicksPath(card.adjusted(8, 8, -8, -8), 12));
  if (code_->hasFocus()) VemButton::paintFocusRing(painter, codeRingArea());
}

QRectF PairingHero::codeRingArea() const {
  const QFontMetricsF metrics(code_->font());
  const QRectF box = code_->contentsRect();
  const qreal width = std::min(metrics.horizontalAdvance(code_->text()), box.width());
  // The label sets its one line at the left, centred in its height.
  QRectF text(box.left(), box.center().y() - metrics.height() / 2, width, metrics.height());
  text.translate(code_->mapTo(this, QPoint(0, 0)));
  return text.adjusted(-kCodeRingInset, -kCodeRingInset / 3, kCodeRingInset, kCodeRingInset / 3);
}

bool PairingHero::eventFilter(QObject* watched, QEvent* event) {
  if (watched == code_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void PairingHero::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
  // The countdown runs only while the card can be seen.
  ticking_ = host_.main().every(kTick, [guard = QPointer<PairingHero>(this)] {
    if (guard) guard->tick();
  });
}

void PairingHero::hideEvent(QHideEvent* event) {
  ticking_.cancel();
  QWidget::hideEvent(event);
}

void PairingHero::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitCode();
}

void PairingHero::tick() {
  const double left = timeLeft(host_.state().codeExpiresAt.get(), host_.main().clock().wallNow());
  ring_->setProgress(left / kCodeLifetime);
  countdown_->setText(countdownText(left));
}

void PairingHero::refreshCode() {
  const QString shown = formatCode(host_.state().code.get());
  code_->setText(shown);
  code_->setAccessibleName(QStringLiteral("Pairing code ") + shown);
  fitCode();
}

void PairingHero::refreshLink() {
  std::string link = host_.pairingURI();
  if (link == shownLink_) return;
  shownLink_ = std::move(link);
  qr_->setText(QString::fromStdString(shownLink_));
  ++encodings_;
}

// One line, shrinking to at most 70 % of its size when the column is narrow.
void PairingHero::fitCode() {
  QFont font = Vem::doto(kCodeSize);
  const qreal natural = QFontMetricsF(font).horizontalAdvance(code_->text());
  const qreal room = code_->width();
  qreal size = kCodeSize;
  if (natural > 0 && room > 0 && natural > room) {
    size = std::max(kCodeSize * kCodeSmallest, std::floor(kCodeSize * room / natural));
  }
  font = Vem::doto(size);
  if (font != code_->font()) code_->setFont(font);
  code_->setMinimumHeight(qRound(QFontMetricsF(Vem::doto(kCodeSize)).height()));
}

void PairingHero::copyLink() {
  host_.copyText(host_.pairingURI());
  setCopied(true);
  // Each copy schedules its own reset: a second copy within the 2 s does not keep the title.
  host_.main().after(kCopiedFor, [guard = QPointer<PairingHero>(this)] {
    if (guard) guard->setCopied(false);
  });
}

void PairingHero::setCopied(bool copied) {
  copied_ = copied;
  copy_->setLabel(copied ? kCopiedTitle : kCopyTitle);
}

}  // namespace tessaranth::ui
