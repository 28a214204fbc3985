#include "ui/glow_effect.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace tessaranth::ui {
namespace {

// Three box blurs approach a Gaussian closely enough for a halo and cost a few additions per pixel
// whatever the radius.
constexpr int kBoxPasses = 3;

std::array<int, kBoxPasses> boxRadii(qreal sigma) {
  const double ideal = std::sqrt(12.0 * sigma * sigma / kBoxPasses + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double lowerCount = (12.0 * sigma * sigma - kBoxPasses * lower * lower -
                             4.0 * kBoxPasses * lower - 3.0 * kBoxPasses) /
                            (-4.0 * lower - 4.0);
  const int m = static_cast<int>(std::lround(lowerCount));
  std::array<int, kBoxPasses> radii{};
  for (int i = 0; i < kBoxPasses; ++i) radii[i] = ((i < m ? lower : upper) - 1) / 2;
  return radii;
}

// One box pass along rows (stride 1) or columns (stride width) with zero outside the buffer.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int width, int height,
             int radius, bool alongRows) {
  const int length = alongRows ? width : height;
  const int lines = alongRows ? height : width;
  const int step = alongRows ? 1 : width;
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int line = 0; line < lines; ++line) {
    const int base = alongRows ? line * width : line;
    float sum = 0;
    for (int i = 0; i <= std::min(radius, length - 1); ++i) sum += in[base + i * step];
    for (int i = 0; i < length; ++i) {
      out[base + i * step] = sum * scale;
      const int entering = i + radius + 1;
      const int leaving = i - radius;
      if (entering < length) sum += in[base + entering * step];
      if (leaving >= 0) sum -= in[base + leaving * step];
    }
  }
}

qreal deviceScale(const QPainter& painter) {
  const QTransform transform = painter.deviceTransform();
  const qreal scale = std::hypot(transform.m11(), transform.m12());
  return scale > 0 ? scale : 1.0;
}

}  // namespace

GlowEffect::GlowEffect(QObject* parent) : QGraphicsEffect(parent) { setEnabled(false); }

void GlowEffect::setGlow(const QColor& color, qreal radius) {
  if (color == color_ && radius == radius_) return;
  color_ = color;
  radius_ = std::isfinite(radius) ? radius : 0.0;
  refresh();
}

void GlowEffect::setOffset(QPointF offset) {
  if (offset == offset_) return;
  offset_ = offset;
  refresh();
}

void GlowEffect::refresh() {
  glows_ = {};
  drawn_ = QPixmap();
  // With nothing to add the effect steps aside and the widget paints as usual; QWidget::render()
  // also misplaces a child drawn through drawSource().
  setEnabled(glows() || !offset_.isNull());
  updateBoundingRect();
  update();
}

bool GlowEffect::glows() const { return color_.alpha() > 0 && radius_ > 0; }

QRectF GlowEffect::boundingRectFor(const QRectF& rect) const {
  QRectF shifted = rect.translated(offset_);
  if (glows()) {
    const qreal reach = 3 * radius_;
    shifted.adjust(-reach, -reach, reach, reach);
  }
  return rect.united(shifted);
}

void GlowEffect::draw(QPainter* painter) {
  // Device pixels: the blur then works at the resolution that is shown.
  const QRect own = painter->deviceTransform()
                        .mapRect(sourceBoundingRect(Qt::LogicalCoordinates))
                        .toAlignedRect();
  // What is being repainted. A source that changed asked for its own rectangle to be; a repaint
  // that only reaches into the halo (a neighbour's, a countdown's below a glowing code) finds
  // the source as it was last drawn, and draws that picture again instead of rendering the
  // source anew.
  const QPaintEngine* engine = painter->paintEngine();
  const QRegion repainted = engine ? engine->systemClip() : QRegion();
  const bool reuse = !drawn_.isNull() && !repainted.isEmpty() && !repainted.intersects(own) &&
                     own.size() == drawnOwn_.size() &&
                     drawn_.devicePixelRatio() == painter->device()->devicePixelRatio();
  QPoint origin;
  QPixmap pixmap;
  if (reuse) {
    pixmap = drawn_;
    origin = drawnOrigin_ + (own.topLeft() - drawnOwn_.topLeft());
  } else {
    pixmap = sourcePixmap(Qt::DeviceCoordinates, &origin, PadToEffectiveBoundingRect);
    drawn_ = pixmap;
    drawnOrigin_ = origin;
    drawnOwn_ = own;
    ++renders_;
  }
  if (pixmap.isNull()) return;
  const QTransform restore = painter->worldTransform();
  painter->setWorldTransform(QTransform());
  const QPointF at = QPointF(origin) + offset_;
  if (glows()) {
    // A neighbour's repaint that reaches into the halo draws the same source again, and a
    // focused text's caret blinks between two: the blurs made for the last two are reused.
    if (pixmap.cacheKey() != glows_[0].key) {
      QImage source = pixmap.toImage();
      if (glows_[1].key != 0 && source == glows_[1].source) {
        std::swap(glows_[0], glows_[1]);
      } else if (glows_[0].key == 0 || source != glows_[0].source) {
        QImage glow = glowImage(source, color_, radius_ * pixmap.devicePixelRatio());
        glow.setDevicePixelRatio(pixmap.devicePixelRatio());
        glows_[1] = std::move(glows_[0]);
        glows_[0].glow = std::move(glow);
        glows_[0].source = std::move(source);
        ++blurs_;
      }
      glows_[0].key = pixmap.cacheKey();
    }
    painter->drawImage(at, glows_[0].glow);
  }
  painter->drawPixmap(at, pixmap);
  painter->setWorldTransform(restore);
}

void GlowEffect::paintGlow(QPainter& painter, const QPainterPath& shape, const QColor& color,
                           qreal radius) {
  if (color.alpha() == 0 || !(radius > 0) || !std::isfinite(radius) || shape.isEmpty()) return;
  const qreal reach = 3 * radius;
  const QRectF bounds = shape.boundingRect().adjusted(-reach, -reach, reach, reach);
  if (!std::isfinite(bounds.width()) || !std::isfinite(bounds.height())) return;
  const qreal scale = deviceScale(painter);
  const QSize pixels(static_cast<int>(std::ceil(bounds.width() * scale)),
                     static_cast<int>(std::ceil(bounds.height() * scale)));
  if (pixels.isEmpty()) return;
  QImage coverage(pixels, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter shapePainter(&coverage);
    shapePainter.setRenderHint(QPainter::Antialiasing);
    shapePainter.scale(scale, scale);
    shapePainter.translate(-bounds.topLeft());
    shapePainter.fillPath(shape, Qt::black);
  }
  QImage glow = glowImage(coverage, color, radius * scale);
  glow.setDevicePixelRatio(scale);
  painter.drawImage(bounds.topLeft(), glow);
}

QImage GlowEffect::glowImage(const QImage& source, const QColor& color, qreal sigma) {
  const QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
  const int width = alpha.width();
  const int height = alpha.height();
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  if (width == 0 || height == 0) return result;

  std::vector<float> a(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uchar* row = alpha.constScanLine(y);
    for (int x = 0; x < width; ++x) a[static_cast<size_t>(y) * width + x] = row[x] / 255.0f;
  }
  if (sigma > 0 && std::isfinite(sigma)) {
    std::vector<float> b(a.size());
    for (int radius : boxRadii(sigma)) {
      if (radius <= 0) continue;
      boxPass(a, b, width, height, radius, true);
      boxPass(b, a, width, height, radius, false);
    }
  }

  const float r = static_cast<float>(color.redF());
  const float g = static_cast<float>(color.greenF());
  const float bl = static_cast<float>(color.blueF());
  const float opacity = static_cast<float>(color.alphaF());
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float cover = std::clamp(a[static_cast<size_t>(y) * width + x], 0.0f, 1.0f) * opacity;
      const auto channel = [cover](float value) {
        return static_cast<int>(std::lround(value * cover * 255.0f));
      };
      row[x] =
          qRgba(channel(r), channel(g), channel(bl), static_cast<int>(std::lround(cover * 255)));
    }
  }
  return result;
}

}  // namespace tessaranth::ui
