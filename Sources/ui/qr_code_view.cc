#include "ui/qr_code_view.h"

#include <qrencode.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QByteArray>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/glow_effect.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

const QColor kModule(7, 8, 10);
const QColor kGround(237, 238, 240);

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

qreal finiteOrZero(qreal value) { return std::isfinite(value) ? value : 0.0; }

// The code is decoration beside the texts that say the same thing: assistive technology is told
// it is an invisible, unnamed graphic and passes it over.
class DecorativeAccessible final : public QAccessibleWidget {
 public:
  explicit DecorativeAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    state.focusable = false;
    return state;
  }
  QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* decorativeFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tessaranth::ui::QrCodeView") && object &&
      object->isWidgetType()) {
    return new DecorativeAccessible(static_cast<QWidget*>(object));  // Qt's cache owns it.
  }
  return nullptr;
}

}  // namespace

QrCodeView::QrCodeView(const QString& text, qreal inset, qreal radius, QWidget* parent)
    : QWidget(parent),
      inset_(std::max(0.0, finiteOrZero(inset))),
      radius_(std::max(0.0, finiteOrZero(radius))) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(decorativeFactory);
    return true;
  }();
  (void)factoryInstalled;
  text_ = text;
  code_ = render(text_);
  updateGlow();
}

QImage QrCodeView::render(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0: the smallest version that holds the data.
  std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
      QR_ECLEVEL_M));
  if (!code || code->width <= 0) return {};
  const int width = code->width;
  QImage image(width, width, QImage::Format_RGB32);
  for (int y = 0; y < width; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module is its colour: 1 dark.
      const bool dark = code->data[y * width + x] & 1;
      row[x] = (dark ? kModule : kGround).rgb();
    }
  }
  return image;
}

void QrCodeView::setText(const QString& text) {
  if (text == text_) return;
  const bool wasEmpty = code_.isNull();
  text_ = text;
  code_ = render(text_);
  if (wasEmpty != code_.isNull()) {
    updateGeometry();
    updateGlow();
  }
  update();
}

void QrCodeView::setInset(qreal inset) {
  inset_ = std::max(0.0, finiteOrZero(inset));
  updateGlow();
  update();
}

void QrCodeView::setRadius(qreal radius) {
  radius_ = std::max(0.0, finiteOrZero(radius));
  update();
}

QSize QrCodeView::sizeHint() const {
  if (code_.isNull()) return {0, 0};
  const int side = qRound(2 * inset_) + code_.width() * 4;
  return {side, side};
}

QSize QrCodeView::minimumSizeHint() const { return code_.isNull() ? QSize(0, 0) : QSize(); }

void QrCodeView::updateGlow() {
  if (code_.isNull()) {
    setGraphicsEffect(nullptr);
    return;
  }
  // The card's soft light glow reaches beyond the widget, as the effect draws it.
  auto* glow = dynamic_cast<GlowEffect*>(graphicsEffect());
  if (!glow) {
    auto owned = std::make_unique<GlowEffect>();
    glow = owned.get();
    setGraphicsEffect(owned.release());  // The widget takes ownership.
  }
  QColor colour = Vem::ink();
  colour.setAlphaF(0.18f);
  glow->setGlow(colour, inset_ * 1.8);
}

void QrCodeView::paintEvent(QPaintEvent*) {
  if (code_.isNull()) return;
  // The card is the frame's shorter side, centred; the code is the card less the inset.
  const qreal cardSide = std::min(width(), height());
  const QRectF card((width() - cardSide) / 2, (height() - cardSide) / 2, cardSide, cardSide);
  const qreal codeSide = cardSide - 2 * inset_;

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Vem::ink());
  painter.drawRoundedRect(card, radius_, radius_);
  if (codeSide <= 0) return;

  // All dark modules as one path, so that neighbours share edges without seams, filled without
  // antialiasing so that every module keeps hard edges.
  const int modules = code_.width();
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (int y = 0; y < modules; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(code_.constScanLine(y));
    for (int x = 0; x < modules; ++x) {
      if (row[x] == kModule.rgb()) path.addRect(x, y, 1, 1);
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.translate(card.left() + inset_, card.top() + inset_);
  painter.scale(codeSide / modules, codeSide / modules);
  painter.fillPath(path, kModule);
}

}  // namespace tessaranth::ui
