/*
 * Checks the shared look: the palette, the glass panel, the corner ticks, the fonts and the window
 * backdrop. Painted results are rendered to an image and sampled at a few points, mostly by
 * comparing one point's brightness with another's, so small changes in shading pass while a wrong
 * order fails. The tick path is compared point by point instead. Font tests go through Qt's font
 * database, which the whole process shares, so a family registered by one test is still there for
 * the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/ui/ui_render.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::renderWidget;

// NaN equals nothing, not even itself, so it appears only as input; the expected values are the
// ones zero would give.
constexpr qreal kNaN = std::numeric_limits<qreal>::quiet_NaN();

// A canvas-coloured widget with one glass panel of the given radius inset by 10.
class GlassSample : public QWidget {
 public:
  explicit GlassSample(qreal radius) : radius_(radius) { resize(200, 120); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // An opaque canvas goes down first, so differences in lightness come from the panel alone. The
    // 10 pixel margin around the panel stays bare canvas for comparison.
    painter.fillRect(rect(), Vem::canvas());
    paintGlassPanel(painter, QRectF(rect()).adjusted(10, 10, -10, -10), radius_);
  }

 private:
  qreal radius_;
};

// A plain sum from 0 to 765, good for ordering samples but not a measure of perceived brightness.
// The canvas gives 7 + 8 + 10 = 25.
int lightness(const QColor& colour) { return colour.red() + colour.green() + colour.blue(); }

TEST(ThemeTest, PaletteIsTheTenColours) {
  struct Case {
    QColor colour;
    QRgb rgb;
    int alpha;
  };
  const Case cases[] = {
      {Vem::canvas(), qRgb(7, 8, 10), 255},       {Vem::ink(), qRgb(237, 238, 240), 255},
      {Vem::ink2(), qRgb(154, 157, 163), 255},    {Vem::ink3(), qRgb(95, 99, 106), 255},
      {Vem::amber(), qRgb(255, 138, 61), 255},    {Vem::teal(), qRgb(63, 208, 201), 255},
      {Vem::green(), qRgb(71, 201, 120), 255},    {Vem::red(), qRgb(255, 77, 94), 255},
      {Vem::hairline(), qRgb(255, 255, 255), 20}, {Vem::glass(), qRgb(255, 255, 255), 10},
  };
  for (const auto& c : cases) {
    // qRgb always sets alpha to 255, so the mask drops that byte and alpha is compared on its own.
    // The hairline is thus checked as pure white and, separately, as alpha 20.
    EXPECT_EQ(c.colour.rgb() & 0xFFFFFF, c.rgb & 0xFFFFFF) << c.colour.name().toStdString();
    EXPECT_EQ(c.colour.alpha(), c.alpha) << c.colour.name().toStdString();
  }
}

TEST(ThemeTest, GlassRimIsBrighterAtTheTopThanAtTheBottomAndBrighterThanTheFill) {
  GlassSample sample(20);
  const QImage image = renderWidget(sample);
  // The rim is the outermost pixel inside the panel (10..190 × 10..110).
  const QColor top = pixelAt(image, {100, 10.25});
  const QColor bottom = pixelAt(image, {100, 109.75});
  const QColor fill = pixelAt(image, {100, 60});
  const QColor outside = pixelAt(image, {100, 5});
  // Each comparison is strict and they chain, from the top rim down through the bottom rim and the
  // fill to the bare canvas, so the top is also proved brighter than the fill.
  EXPECT_GT(lightness(top), lightness(bottom));
  EXPECT_GT(lightness(bottom), lightness(fill));
  EXPECT_GT(lightness(fill), lightness(outside));
  EXPECT_EQ(outside, Vem::canvas());
  keepImageOnFailure(image, "glass-rim");
}

// The sample sits a quarter pixel inside the panel's corner. At radius 20 the arc's centre is (30,
// 30), and the sample is about 27.9 away from it, outside the curve, so the canvas shows. At
// radius 0 the panel covers it, and NaN must paint the same way.
TEST(ThemeTest, GlassCornersAreSquareAtRadiusZeroAndForANonFiniteRadius) {
  for (const qreal radius : {0.0, kNaN}) {
    GlassSample sample(radius);
    const QImage image = renderWidget(sample);
    EXPECT_GT(lightness(pixelAt(image, {10.25, 10.25})), lightness(Vem::canvas())) << radius;
    keepImageOnFailure(image, "glass-square");
  }
  GlassSample rounded(20);
  EXPECT_EQ(pixelAt(renderWidget(rounded), {10.25, 10.25}), Vem::canvas());
}

struct TicksCase {
  const char* name;
  QRectF rect;
  qreal length;
  std::vector<QPointF> points;  // 12 points: move, line, line for each corner in order
};

// The corners run clockwise from the top left, each drawn from one arm's end through the corner to
// the other's. With length 25 on a side of 40, the left arm ends at x 25 and the right one at 40 -
// 25 = 15, so they overlap. Non-finite values are zeroed before the far edges are worked out: a
// NaN x becomes 0 and the right edge is 0 + 4 = 4, whereas NaN + 4 would have stayed NaN.
TEST(ThemeTest, CornerTicksAreFourOpenPolylinesInOrder) {
  const TicksCase cases[] = {
      {"plain",
       QRectF(10, 20, 100, 50),
       8,
       {{10, 28},
        {10, 20},
        {18, 20},
        {102, 20},
        {110, 20},
        {110, 28},
        {110, 62},
        {110, 70},
        {102, 70},
        {18, 70},
        {10, 70},
        {10, 62}}},
      {"length zero: every point on a corner",
       QRectF(0, 0, 40, 30),
       0,
       {{0, 0},
        {0, 0},
        {0, 0},
        {40, 0},
        {40, 0},
        {40, 0},
        {40, 30},
        {40, 30},
        {40, 30},
        {0, 30},
        {0, 30},
        {0, 30}}},
      {"over half a side: arms pass each other, unclamped",
       QRectF(0, 0, 40, 30),
       25,
       {{0, 25},
        {0, 0},
        {25, 0},
        {15, 0},
        {40, 0},
        {40, 25},
        {40, 5},
        {40, 30},
        {15, 30},
        {25, 30},
        {0, 30},
        {0, 5}}},
      {"zero width",
       QRectF(5, 5, 0, 10),
       2,
       {{5, 7},
        {5, 5},
        {7, 5},
        {3, 5},
        {5, 5},
        {5, 7},
        {5, 13},
        {5, 15},
        {3, 15},
        {7, 15},
        {5, 15},
        {5, 13}}},
      {"non-finite edges count as zero",
       QRectF(kNaN, 0, 4, std::numeric_limits<qreal>::infinity()),
       1,
       {{0, 1},
        {0, 0},
        {1, 0},
        {3, 0},
        {4, 0},
        {4, 1},
        {4, -1},
        {4, 0},
        {3, 0},
        {1, 0},
        {0, 0},
        {0, -1}}},
      {"non-finite length counts as zero",
       QRectF(0, 0, 4, 4),
       kNaN,
       {{0, 0},
        {0, 0},
        {0, 0},
        {4, 0},
        {4, 0},
        {4, 0},
        {4, 4},
        {4, 4},
        {4, 4},
        {0, 4},
        {0, 4},
        {0, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPainterPath path = cornerTicksPath(c.rect, c.length);
    // Stops the case here if the count is off, since the loop reads all 12 elements. Ticks of
    // length zero must keep their three points each, although QPainterPath::lineTo drops a line to
    // the current point.
    ASSERT_EQ(path.elementCount(), 12);
    for (int i = 0; i < 12; ++i) {
      const auto element = path.elementAt(i);
      // Elements 0, 3, 6 and 9 each start a new polyline, so no line joins one corner to the next.
      EXPECT_EQ(element.type,
                i % 3 == 0 ? QPainterPath::MoveToElement : QPainterPath::LineToElement)
          << i;
      EXPECT_EQ(QPointF(element.x, element.y), c.points[static_cast<std::size_t>(i)]) << i;
    }
  }
}

// tests/ui/fonts holds one-glyph subsets of IBM Plex Mono renamed "Tessaranth Test A", "B", "C"
// and "E" (fontTools), so that each file's own family shows whether it was registered.
QString fixture(const char* name) {
  // Falls back to the current directory, so without the variable the tests must be run from the
  // source root.
  const char* source = std::getenv("TESSARANTH_SOURCE_DIR");
  return QDir(QString::fromLocal8Bit(source ? source : "."))
      .filePath(QStringLiteral("tests/ui/fonts/") + QString::fromLatin1(name));
}

TEST(ThemeTest, RegistersOnlyFilesDirectlyInTheFolderEndingInTtf) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // QFile::copy does not create folders, so D must exist before E.ttf is copied into it.
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("D")));
  // Only A meets every condition. B shows that the ending is matched by case, C that the name
  // counts and not the content, and E that subfolders are not searched.
  const struct {
    const char* fixture;
    const char* as;
  } files[] = {{"tessaranth-test-a.ttf", "A.ttf"},
               {"tessaranth-test-b.ttf", "B.TTF"},
               {"tessaranth-test-c.ttf", "C.otf"},
               {"tessaranth-test-e.ttf", "D/E.ttf"}};
  for (const auto& file : files) {
    ASSERT_TRUE(QFile::copy(fixture(file.fixture), folder.filePath(QString::fromLatin1(file.as))))
        << file.fixture;
  }

  Vem::registerFonts(folder.path());
  // A second registration and a missing folder are passed over.
  Vem::registerFonts(folder.path());
  // A missing folder must leave what is already registered untouched.
  Vem::registerFonts(folder.filePath(QStringLiteral("absent")));

  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains(QStringLiteral("Tessaranth Test A")));
  EXPECT_FALSE(families.contains(QStringLiteral("Tessaranth Test B")));
  EXPECT_FALSE(families.contains(QStringLiteral("Tessaranth Test C")));
  EXPECT_FALSE(families.contains(QStringLiteral("Tessaranth Test E")));
}

TEST(ThemeTest, EveryFamilyResolvesAtItsWeights) {
  struct Case {
    QFont font;
    const char* family;
    int weight;
  };
  const Case cases[] = {
      {vemFont("Inter", 13, QFont::Normal), "Inter", QFont::Normal},
      {vemFont("Inter", 13, QFont::Medium), "Inter", QFont::Medium},
      {vemFont("Inter", 13, QFont::DemiBold), "Inter", QFont::DemiBold},
      {vemFont("Inter Tight", 22, QFont::DemiBold), "Inter Tight", QFont::DemiBold},
      {vemFont("IBM Plex Mono", 11, QFont::Normal), "IBM Plex Mono", QFont::Normal},
      {vemFont("IBM Plex Mono", 11, QFont::Medium), "IBM Plex Mono", QFont::Medium},
      {Vem::doto(12), "Doto", QFont::Black},
      {Vem::doto(40), "Doto", QFont::Black},
  };
  for (const auto& c : cases) {
    // QFontInfo describes the font actually found, not the one asked for, so a missing family
    // shows up here as its substitute's name.
    const QFontInfo info(c.font);
    EXPECT_EQ(info.family().toStdString(), c.family);
    EXPECT_EQ(info.weight(), c.weight) << c.family;
  }
  // The display face is the round-dot black instance.
  EXPECT_EQ(QRawFont::fromFont(Vem::doto(40)).styleName().toStdString(), "Black");
}

TEST(ThemeTest, SizesAreWholeLogicalPixels) {
  // Halves round up. 10.5 and 12.5 are the telling cases: rounding to the nearest even number
  // would give 10 and 12.
  const struct {
    qreal size;
    int pixels;
  } cases[] = {{10.5, 11}, {12.5, 13}, {13.5, 14}, {13, 13}, {40, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(QFontInfo(vemFont("Inter", c.size)).pixelSize(), c.pixels) << c.size;
    EXPECT_EQ(QFontInfo(Vem::doto(c.size)).pixelSize(), c.pixels) << c.size;
  }
}

TEST(ThemeTest, BackdropFillsItsParentBehindItsSiblingsWithTwoGlows) {
  QWidget window;
  window.resize(1200, 900);
  // The content and the backdrop live on the stack under a parent. Declared after the window, they
  // are destroyed first and leave its child list, so the window never tries to delete them.
  QWidget content(&window);
  content.setGeometry(0, 0, 10, 10);
  VemBackdrop backdrop(&window);
  window.show();
  EXPECT_EQ(backdrop.geometry(), window.rect());
  // The backdrop has to follow later resizes too, not just take its parent's size once.
  window.resize(1300, 950);
  EXPECT_EQ(backdrop.geometry(), window.rect());
  // Made after the content, yet behind it.
  EXPECT_LT(window.children().indexOf(&backdrop), window.children().indexOf(&content));

  const QImage image = renderWidget(backdrop, 1.0);
  const QColor topCentre = pixelAt(image, {650, 1});
  const QColor bottomRight = pixelAt(image, {1298, 948});
  // Far from both glows the canvas must be exact, so each glow has to fade out completely before
  // this point.
  const QColor away = pixelAt(image, {100, 800});
  EXPECT_EQ(away, Vem::canvas());
  // The canvas has 3 less red than blue (7 against 10), so the warm glow must raise that
  // difference above -3.
  EXPECT_GT(topCentre.red() - topCentre.blue(), Vem::canvas().red() - Vem::canvas().blue());
  // The canvas already has more blue than red, so it is the green rising above 8 that shows the
  // second glow is there.
  EXPECT_GT(bottomRight.green(), Vem::canvas().green());
  EXPECT_GT(bottomRight.blue(), bottomRight.red());
  keepImageOnFailure(image, "backdrop");
}

}  // namespace
}  // namespace tessaranth::ui
