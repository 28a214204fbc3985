/*
 * Renders Led, DotRing and SegmentBar into images and tells from single pixels which parts are
 * lit, dim or glowing. Each test puts a widget on a RenderHost and renders the host rather than
 * the widget, so that a glow falling outside the widget's own rectangle is caught too. The sample
 * points are worked out here from the expected geometry, so a change of size, gap or radius in a
 * widget must be matched in these sums. Dim parts close to a glow are skipped, as their colour is
 * a mix.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>

#include "component_checks.h"
#include "support/ui/ui_render.h"
#include "ui/dot_ring.h"
#include "ui/led.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::RenderHost;
using testing::renderWidget;
using testing::sameColour;
using testing::tintedWith;
using testing::transparentEverywhere;
using testing::withAlpha;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// color is what the light is given and disc is what its centre should show; the two differ when it
// is not lit.
struct LedCase {
  std::string name;
  QColor color;
  bool lit;
  QColor disc;
};

TEST(IndicatorsTest, LedFillsWithItsColourAndGlowsOnlyWhenLit) {
  // An unlit light shows this half-transparent ink whatever its own colour, so the amber and red
  // cases expect the same disc.
  const QColor dark = withAlpha(Vem::ink3(), 0.5);
  const LedCase cases[] = {
      {"green-lit", Vem::green(), true, Vem::green()},
      {"red-lit", Vem::red(), true, Vem::red()},
      {"amber-dark", Vem::amber(), false, dark},
      {"red-dark", Vem::red(), false, dark},
  };
  for (const LedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost host(QSize(40, 40));
    // Eight points wide at (16, 16) puts the centre at (20, 20) and the lower edge at y 24, so the
    // sample at y 26 lies outside the widget.
    Led* led = host.place(new Led(c.color, c.lit, 8), QPoint(16, 16));
    ASSERT_EQ(led->size(), QSize(8, 8));  // the glow never enlarges the light
    const QImage image = renderWidget(host);
    EXPECT_TRUE(sameColour(pixelAt(image, {20, 20}), c.disc));
    // Two points beyond the disc, outside the widget's own rectangle.
    const QColor halo = pixelAt(image, {20, 26});
    if (c.lit) {
      EXPECT_TRUE(tintedWith(halo, c.color));
    } else {
      EXPECT_EQ(halo.alpha(), 0);
    }
    keepImageOnFailure(image, "led-" + c.name);
  }
}

TEST(IndicatorsTest, LedPaintedByItsHostMatchesTheWidget) {
  RenderHost host(QSize(40, 40));
  // Here the light is drawn by the static Led::paint into a larger widget, given its centre and
  // diameter. The numbers match the previous test, so the same two sample points apply.
  class Painted : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      Led::paint(painter, {20, 20}, 8, Vem::red(), true);
    }
  };
  host.place(new Painted, QPoint(0, 0), true)->resize(40, 40);
  const QImage image = renderWidget(host);
  EXPECT_TRUE(sameColour(pixelAt(image, {20, 20}), Vem::red()));
  EXPECT_TRUE(tintedWith(pixelAt(image, {20, 26}), Vem::red()));
}

// lit holds the dots expected in full colour, and head the one dot with a glow. An empty head
// means that no dot glows, even if some are lit.
struct RingCase {
  std::string name;
  DotRing::Values values;
  QSize size;
  std::set<int> lit;
  std::optional<int> head;
};

DotRing::Values ring(double progress, int dots, bool travelling = false, double phase = 0) {
  DotRing::Values values;
  values.progress = progress;
  values.dots = dots;
  values.dotSize = 4;
  values.color = Vem::teal();
  values.travelling = travelling;
  values.phase = phase;
  return values;
}

// Both ends are included, so range(0, 17) holds 18 dots; a last below first gives an empty set.
std::set<int> range(int first, int last) {
  std::set<int> result;
  for (int i = first; i <= last; ++i) result.insert(i);
  return result;
}

// Where dot `index` stands, worked out from the ring's definition: radius min(w, h)/2 − 2 × dot
// size around the centre, dot 0 at the top, clockwise.
QPointF dotCentre(QSize size, const DotRing::Values& values, int index) {
  // For 100 by 100 and dots of 4 the radius is 50 − 8 = 42, so dot 0 is at (50, 8) and dot 9 of 36
  // at (92, 50). Since y grows downwards, a growing angle runs clockwise. values.dots must not be
  // 0.
  const double radius = std::min(size.width(), size.height()) / 2.0 - 2 * values.dotSize;
  const double angle = 2 * std::numbers::pi * index / values.dots - std::numbers::pi / 2;
  return {size.width() / 2.0 + radius * std::cos(angle),
          size.height() / 2.0 + radius * std::sin(angle)};
}

// A point just outside dot `index`, on the side away from the ring's centre.
QPointF beyondDot(QSize size, const DotRing::Values& values, int index) {
  const QPointF centre = dotCentre(size, values, index);
  const QPointF middle(size.width() / 2.0, size.height() / 2.0);
  const QPointF out = centre - middle;
  const double length = std::hypot(out.x(), out.y());
  // With dots of 4 this is 2 + 0.6 + 1.5 = 4.1 from the dot's centre, so beyond dot 0 at (50, 8)
  // the sample is at (50, 3.9). The offset is scaled to that length, which requires that the dot
  // is not at the ring's centre itself.
  const double reach = values.dotSize / 2 + 0.6 + 1.5;
  return centre + out * (reach / length);
}

// Counts the shorter way round: of 36 dots, 1 and 35 are 34 apart one way and 2 the other, so the
// result is 2.
int ringDistance(int a, int b, int n) {
  const int d = std::abs(a - b) % n;
  return std::min(d, n - d);
}

TEST(IndicatorsTest, DotRingLightsTheRightDotsAndGlowsOnTheHeadOnly) {
  // Progress 0.5 of 36 lights 18 dots, 0 to 17, and the last of them is the head. Above 1 all are
  // lit but none glows. When travelling, progress is ignored and phase picks one dot: 0.999 × 36 =
  // 35.96 gives 35, and 1.0 wraps to 0. A negative phase lights nothing. Progress that is not
  // finite lights nothing, while such a phase counts as 0.
  const RingCase cases[] = {
      {"half-of-36", ring(0.5, 36), {100, 100}, range(0, 17), 17},
      {"full", ring(1.0, 36), {100, 100}, range(0, 35), 35},
      {"empty", ring(0.0, 36), {100, 100}, {}, std::nullopt},
      {"above-one", ring(1.5, 36), {100, 100}, range(0, 35), std::nullopt},
      {"travelling-0.999", ring(0.3, 36, true, 0.999), {100, 100}, {35}, 35},
      {"travelling-1.0", ring(0.3, 36, true, 1.0), {100, 100}, {0}, 0},
      {"travelling-negative", ring(0.3, 36, true, -0.25), {100, 100}, {}, std::nullopt},
      {"non-square", ring(0.25, 12), {160, 100}, range(0, 2), 2},
      {"nan-progress", ring(kNaN, 36), {100, 100}, {}, std::nullopt},
      {"infinite-progress", ring(kInfinity, 36), {100, 100}, {}, std::nullopt},
      {"infinite-phase", ring(0, 36, true, kInfinity), {100, 100}, {0}, 0},
      {"nan-phase", ring(0, 36, true, kNaN), {100, 100}, {0}, 0},
  };
  const QColor dim = withAlpha(Qt::white, 0.1);
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost host(c.size);
    host.place(new DotRing(c.values), QPoint(0, 0), true)->resize(c.size);
    const QImage image = renderWidget(host);
    const int n = c.values.dots;
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE("dot " + std::to_string(i));
      // The head's glow spreads over its neighbours, so unlit dots one or two steps away are not
      // compared with the dim colour, nor is the space beyond them expected to be clear.
      const bool nearHead = c.head && ringDistance(i, *c.head, n) < 3;
      const QColor centre = pixelAt(image, dotCentre(c.size, c.values, i));
      if (c.lit.count(i)) {
        EXPECT_TRUE(sameColour(centre, c.values.color));
      } else if (!nearHead) {
        EXPECT_TRUE(sameColour(centre, dim));
      }
      const QColor beyond = pixelAt(image, beyondDot(c.size, c.values, i));
      // An empty head equals no index, so in those cases every dot must be without a glow.
      if (c.head == i) {
        EXPECT_TRUE(tintedWith(beyond, c.values.color));
      } else if (!nearHead) {
        EXPECT_EQ(beyond.alpha(), 0);
      }
    }
    keepImageOnFailure(image, "ring-" + c.name);
  }
}

TEST(IndicatorsTest, DotRingOfNoDotsDrawsNothing) {
  // Both modes are tried because they choose their lit dots differently, by progress or by phase,
  // and each must cope with a count of zero.
  for (bool travelling : {false, true}) {
    RenderHost host(QSize(60, 60));
    host.place(new DotRing(ring(0.5, 0, travelling, 0.5)), QPoint(0, 0), true)->resize(60, 60);
    const QImage image = renderWidget(host);
    EXPECT_TRUE(transparentEverywhere(image)) << "travelling " << travelling;
  }
}

struct BarCase {
  std::string name;
  double value;
  int lit;
};

TEST(IndicatorsTest, SegmentBarLightsCellsFromTheLeadingEdgeAndGlowsOnTheLastLitCell) {
  // The number of lit cells is rounded: 0.25 × 10 = 2.5 gives 3, and 0.24 × 10 = 2.4 gives 2.
  // Values outside 0 to 1 are held to the ends, and so are the infinities, unlike infinite
  // progress on the ring, which lights nothing. NaN counts as 0.
  const BarCase cases[] = {
      {"quarter", 0.25, 3},        {"just-under-quarter", 0.24, 2},
      {"negative", -0.5, 0},       {"minus-infinity", -kInfinity, 0},
      {"full", 1.0, 10},           {"above-one", 1.5, 10},
      {"infinity", kInfinity, 10}, {"nan", kNaN, 0},
  };
  // 10 cells across 128: each (128 − 18) / 10 = 11 wide, 2 apart.
  const QPoint origin(6, 8);
  // The step of 13 is a cell of 11 and a gap of 2. Cell 9 starts at 6 + 117 = 123 and ends at 134,
  // which is the bar's right edge.
  const auto cellLeft = [&](int i) { return origin.x() + i * 13.0; };
  const double middle = origin.y() + 2.0;
  const QColor dim = withAlpha(Qt::white, 0.08);
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost host(QSize(140, 20));
    auto* bar = host.place(new SegmentBar(c.value, 10, Vem::green()), origin, true);
    bar->resize(128, 4);
    const QImage image = renderWidget(host);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE("cell " + std::to_string(i));
      const QColor centre = pixelAt(image, {cellLeft(i) + 5.5, middle});
      if (i < c.lit) {
        EXPECT_TRUE(sameColour(centre, Vem::green()));
      } else if (i != c.lit) {  // the cell after the last lit one lies in its glow
        EXPECT_TRUE(sameColour(centre, dim));
      }
    }
    if (c.lit > 0) {
      const int last = c.lit - 1;
      // The gap after a cell spans 11 to 13 from its left edge, so + 12 is its middle. The tenth
      // cell has no gap after it, so the one before it is sampled.
      const double gap = last < 9 ? cellLeft(last) + 12 : cellLeft(last) - 1;
      EXPECT_TRUE(tintedWith(pixelAt(image, {gap, middle}), Vem::green()));
    }
    // With 2 or 3 cells lit the glow is too close to the first gap for this check, so it runs only
    // with no cell lit or at least four.
    if (c.lit == 0 || c.lit - 1 >= 3) {
      // The gap after the first cell is far from any glow.
      EXPECT_EQ(pixelAt(image, {cellLeft(0) + 12, middle}).alpha(), 0);
    }
    keepImageOnFailure(image, "bar-" + c.name);
  }
}

TEST(IndicatorsTest, SegmentBarWithoutRoomForItsCellsDrawsNothingButKeepsItsHeight) {
  struct Case {
    std::string name;
    int segments;
    int width;
  };
  // Ten cells need nine gaps of 2, which is 18: a width of 18 leaves nothing for the cells and a
  // width of 10 falls short of the gaps alone.
  const Case cases[] = {
      {"no-cells", 0, 100}, {"narrower-than-gaps", 10, 18}, {"too-narrow", 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost host(QSize(c.width, 4));
    // The value is full, so an empty image can only come from the missing room and not from unlit
    // cells, which would still be drawn dim.
    auto* bar = host.place(new SegmentBar(1.0, c.segments), QPoint(0, 0), true);
    bar->resize(c.width, 4);
    EXPECT_EQ(bar->sizeHint().height(), 4);
    EXPECT_EQ(bar->minimumSizeHint().height(), 4);
    EXPECT_TRUE(transparentEverywhere(renderWidget(host)));
  }
}

}  // namespace
}  // namespace tessaranth::ui
