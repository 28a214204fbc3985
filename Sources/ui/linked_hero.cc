#include "ui/linked_hero.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <utility>

#include "ui/elided_label.h"
#include "ui/glow_effect.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/plain_text.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/number.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kLightSize = 7;
// The light's centre sits this far above the name's baseline.
constexpr qreal kLightAboveBaseline = 5;
constexpr qreal kNameSize = 17;
constexpr qreal kValueGlowOpacity = 0.45;
constexpr qreal kValueGlowRadius = 10;
constexpr qreal kTickOpacity = 0.5;
constexpr qreal kTickWidth = 1.2;

// `widget` moved down by `top` in a layout of its own (not a widget: every part of the card stays
// a child of the card, so that glows reach past their own part).
QVBoxLayout* loweredBy(QWidget* widget, qreal top) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(0, std::max(0, static_cast<int>(std::lround(top))), 0, 0);
  box->setSpacing(0);
  box->addWidget(widget);
  box->addStretch(1);
  return box;
}

bool isComputer(const HostLink& link) { return link.computer.has_value(); }

// The latency when there is none to show.
const QString kAbsent = QStringLiteral("\u2013");

}  // namespace

class LinkedHero::Figure : public QWidget {
 public:
  // `widest` sets the width the figure asks for; a longer text is cut at its end.
  Figure(const QFont& font, const QColor& colour, bool caption, const QString& widest)
      : font_(font), colour_(colour), caption_(caption) {
    const QFontMetricsF metrics(font_);
    hint_ = QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(shown(widest)))),
                  static_cast<int>(std::ceil(metrics.height())));
    setFixedHeight(hint_.height());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    update();
  }
  const QString& text() const { return text_; }
  // The text as drawn: one line, in capitals for a caption.
  QString shown(const QString& text) const {
    return caption_ ? Legend::shown(text) : plainLine(text);
  }
  // The text's baseline, from the figure's top.
  qreal baseline() const { return QFontMetricsF(font_).ascent(); }
  // What the figure draws, with the baseline's start at `origin`. The absent value, a lone en
  // dash, is a solid bar over the dash's extent: the dot face draws its dash as a row of dots,
  // which reads as dots, not as a dash.
  QPainterPath outline(QPointF origin) const {
    QPainterPath path;
    if (!caption_ && text_ == kAbsent) {
      const QRectF bar = QFontMetricsF(font_).tightBoundingRect(kAbsent).translated(origin);
      path.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    } else {
      path.addText(origin, font_, shown(text_));
    }
    return path;
  }

  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return QSize(0, hint_.height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!caption_ && text_ == kAbsent) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.fillPath(outline(QPointF(0, baseline())), colour_);
      return;
    }
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font_);
    painter.setPen(colour_);
    const QString line = QFontMetrics(font_).elidedText(shown(text_), Qt::ElideRight, width());
    painter.drawText(QPointF(0, baseline()), line);
  }

 private:
  QFont font_;
  QColor colour_;
  bool caption_;
  QSize hint_;
  QString text_;
};

LinkedHero::LinkedHero(HostUi& host, HostLink link, QWidget* parent)
    : QWidget(parent), host_(host), link_(std::move(link)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(kSpacing);

  // Row 1: light, label and name on one baseline; "Disconnect" at the end.
  const QFont nameFont = vemFont(QStringLiteral("Inter Tight"), kNameSize, QFont::DemiBold);
  const qreal nameAscent = QFontMetricsF(nameFont).ascent();
  auto* title = new QHBoxLayout;
  title->setSpacing(12);
  auto* light = new Led(Vem::green(), true, kLightSize);
  title->addLayout(loweredBy(light, nameAscent - kLightAboveBaseline - kLightSize / 2));
  label_ = new Legend(label(link_), Vem::green(), kCaptionSize);
  title->addLayout(
      loweredBy(label_, nameAscent - QFontMetricsF(Legend::font(kCaptionSize)).ascent()));
  name_ = new ElidedLabel;
  name_->setFont(nameFont);
  name_->setElideMode(Qt::ElideMiddle);
  setTextColour(name_, Vem::ink());
  name_->setFullText(QString::fromStdString(link_.name));
  name_->setToolTip(plainToolTip(QString::fromStdString(link_.name)));
  title->addLayout(loweredBy(name_, 0), 1);
  auto* first = new QHBoxLayout;
  first->setSpacing(12);
  first->addLayout(title, 1);
  disconnect_ = new VemButton(QStringLiteral("Disconnect"), VemButton::Kind::destructive);
  disconnect_->setToolTip(plainToolTip(disconnectToolTip(link_)));
  connect(disconnect_, &QAbstractButton::clicked, this, [this] { host_.disconnect(); });
  first->addWidget(disconnect_, 0, Qt::AlignVCenter);
  stack->addLayout(first);

  // Row 2: three readouts, each an equal share of the width.
  auto* readouts = new QHBoxLayout;
  readouts->setSpacing(0);
  fps_ = addReadout(readouts, QStringLiteral("FPS"), QStringLiteral("000"));
  mbps_ = addReadout(readouts, QStringLiteral("MBPS"), QStringLiteral("000.0"));
  latency_ = addReadout(readouts, QStringLiteral("MS"), QStringLiteral("0000"));
  stack->addLayout(readouts);

  // Row 3: throughput against the target.
  meter_ = new SegmentBar(0, kSegments, Vem::amber());
  stack->addWidget(meter_);

  // Row 4: picture and route.
  auto* last = new QHBoxLayout;
  last->setSpacing(0);
  picture_ = new Figure(Legend::font(kCaptionSize), Vem::ink2(), true,
                        QStringLiteral("No picture right now"));
  last->addWidget(picture_, 0, Qt::AlignVCenter);
  last->addSpacing(8);
  last->addStretch(1);
  route_ = new ElidedLabel;
  route_->setFont(Legend::font(kCaptionSize));
  route_->setElideMode(Qt::ElideMiddle);
  route_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColour(route_, Vem::ink3());
  route_->setFullText(Legend::shown(routeText(link_)));
  last->addWidget(route_, 1, Qt::AlignVCenter);
  stack->addLayout(last);

  const auto changed = [this](const auto&) { refreshFigures(); };
  ui::bind(host_.state().stats, this, changed);
  ui::bind(host_.state().phoneLatencyMs, this, changed);
}

LinkedHero::Readout LinkedHero::addReadout(QHBoxLayout* row, const QString& unit,
                                           const QString& widest) {
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  // The value's glow is the card's to paint (see paintEvent).
  auto* value = new Figure(Vem::doto(kValueSize), Vem::amber(), false, widest);
  column->addWidget(value);
  auto* caption = new Figure(Legend::font(kCaptionSize), Vem::ink3(), true,
                             QStringLiteral("MS TO THAT COMPUTER"));
  caption->setText(unit);
  column->addWidget(caption);
  row->addLayout(column, 1);
  return Readout{value, caption};
}

QString LinkedHero::label(const HostLink& link) {
  return isComputer(link) ? QStringLiteral("Viewing this computer") : QStringLiteral("Linked");
}

QString LinkedHero::disconnectToolTip(const HostLink& link) {
  if (!isComputer(link)) {
    return QStringLiteral("Ends the link. Vembarlow on the phone can link again any time.");
  }
  return QStringLiteral("Ends ") + plainLine(QString::fromStdString(link.name)) +
         QStringLiteral("'s view of this computer");
}

QString LinkedHero::latencyValue(int phoneLatencyMs, double rttMs) {
  if (phoneLatencyMs > 0) return QString::number(phoneLatencyMs);
  // std::round goes half away from zero: 12.5 gives 13.
  if (rttMs > 0) return QString::number(saturating<long long>(std::round(rttMs)));
  return kAbsent;
}

QString LinkedHero::latencyUnit(const HostLink& link, int phoneLatencyMs) {
  if (phoneLatencyMs <= 0) return QStringLiteral("MS");
  if (!link.computer) return QStringLiteral("MS TO PHONE");
  if (*link.computer == "mac") return QStringLiteral("MS TO THAT MAC");
  if (*link.computer == "linux") return QStringLiteral("MS TO THAT COMPUTER");
  return QStringLiteral("MS");
}

double LinkedHero::meterValue(const StreamStats& stats) {
  // Unclamped: a stream above its target lights every segment.
  return stats.targetMbps > 0 ? stats.mbps / std::max(stats.targetMbps, 1.0) : 0;
}

QString LinkedHero::throughputText(double mbps) {
  // As "%.1f" writes it, in any locale: the exact binary value rounded half to even.
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, mbps, std::chars_format::fixed, 1);
  if (error != std::errc()) return QStringLiteral("0.0");
  return QString::fromLatin1(text, end - text);
}

QString LinkedHero::pictureText(const StreamStats& stats) {
  if (stats.width <= 0) return QStringLiteral("No picture right now");
  return QStringLiteral("%1×%2  ·  %3")
      .arg(stats.width)
      .arg(stats.height)
      .arg(QString::fromStdString(stats.codec));
}

QString LinkedHero::routeText(const HostLink& link) {
  return link.relayed ? QStringLiteral("Anywhere · via relay")
                      : plainLine(QString::fromStdString(link.remote));
}

QString LinkedHero::pictureLine() const { return picture_->text(); }
QString LinkedHero::fpsText() const { return fps_.value->text(); }
QString LinkedHero::mbpsText() const { return mbps_.value->text(); }
QString LinkedHero::latencyText() const { return latency_.value->text(); }
QString LinkedHero::latencyUnitText() const { return latency_.unit->text(); }

void LinkedHero::refreshFigures() {
  const StreamStats& stats = host_.state().stats.get();
  const int phoneLatency = host_.state().phoneLatencyMs.get();
  const std::pair<Figure*, QString> values[] = {
      {fps_.value, QString::number(stats.fps)},
      {mbps_.value, throughputText(stats.mbps)},
      {latency_.value, latencyValue(phoneLatency, stats.rttMs)}};
  for (const auto& [figure, text] : values) {
    if (figure->text() == text) continue;
    figure->setText(text);
    update(glowRect(*figure));
  }
  latency_.unit->setText(latencyUnit(link_, phoneLatency));
  meter_->setValue(meterValue(stats));
  picture_->setText(pictureText(stats));
}

QRect LinkedHero::glowRect(const Figure& value) const {
  // A Gaussian glow fades out within three of its radii.
  const int reach = static_cast<int>(std::ceil(3 * kValueGlowRadius));
  return value.geometry().adjusted(-reach, -reach, reach, reach) & rect();
}

void LinkedHero::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card(rect());
  paintGlassPanel(painter, card, kRadius);
  // The readouts' amber glows, under their digits.
  for (const Figure* value : {fps_.value, mbps_.value, latency_.value}) {
    if (value->text().isEmpty() || !event->rect().intersects(glowRect(*value))) continue;
    const QPainterPath digits =
        value->outline(QPointF(value->geometry().topLeft()) + QPointF(0, value->baseline()));
    GlowEffect::paintGlow(painter, digits, withAlpha(Vem::amber(), kValueGlowOpacity),
                          kValueGlowRadius);
  }
  QPen pen(withAlpha(Vem::green(), kTickOpacity), kTickWidth);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(cornerTicksPath(card.adjusted(kTickInset, kTickInset, -kTickInset, -kTickInset),
                                   kTickLength));
}

}  // namespace tessaranth::ui
