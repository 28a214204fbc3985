/*
 * Checks the look and layout of rows, dividers, panels and section heads by rendering them and
 * reading pixels, next to the sizes and geometry the widgets report. Most tests put a widget in a
 * RenderHost, size it, render the host and probe the image through inkSpan, lowestPaint or
 * pixelAt. An image may hold several device pixels per logical unit, so code that walks raw pixels
 * converts with the image's ratio. A row's height follows from its width and contents, so it has
 * to be taken from heightForWidth again after a detail or trailing control is set.
 */
#include "ui/panel_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QVBoxLayout>
#include <cmath>
#include <optional>
#include <string>

#include "component_checks.h"
#include "support/ui/ui_render.h"
#include "ui/legend.h"
#include "ui/panel.h"
#include "ui/panel_divider.h"
#include "ui/section_head.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::RenderHost;
using testing::renderWidget;
using testing::sameColour;
using testing::transparentEverywhere;

// A trailing control of a known natural size.
class Block : public QWidget {
 public:
  explicit Block(QSize hint) : hint_(hint) {}
  QSize sizeHint() const override { return hint_; }
  // updateGeometry tells the parent that the hint is out of date; without it a layout would keep
  // using the size it read before.
  void setHint(QSize hint) {
    hint_ = hint;
    updateGeometry();
  }

 private:
  QSize hint_;
};

// Title ink: bright and nearly opaque, unlike a light's coloured glow.
bool isInk(QRgb pixel) {
  // All three colour channels have to pass 150, so a saturated green such as (0, 255, 0) fails on
  // red and blue however opaque it is. Faint antialiased edge pixels fail on alpha, so a measured
  // span begins and ends at solid strokes.
  return qAlpha(pixel) > 200 && qRed(pixel) > 150 && qGreen(pixel) > 150 && qBlue(pixel) > 150;
}

// The leftmost and rightmost logical x of ink in the image, if any.
std::optional<std::pair<double, double>> inkSpan(const QImage& image) {
  std::optional<std::pair<double, double>> span;
  const double ratio = image.devicePixelRatio();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!isInk(image.pixel(x, y))) continue;
      // At a ratio of 2, device column 81 is logical 40.5, so results can be compared with layout
      // numbers on any screen scale.
      const double logical = x / ratio;
      // The first ink pixel seeds both ends, which gives min and max a real value to compare with.
      // An image without ink leaves the optional empty, and callers have to test for that.
      if (!span) span = std::pair{logical, logical};
      span->first = std::min(span->first, logical);
      span->second = std::max(span->second, logical);
    }
  }
  return span;
}

// The lowest logical y with anything drawn, if any.
std::optional<double> lowestPaint(const QImage& image) {
  // Scanning from the bottom up makes the first painted pixel found the lowest one. Any alpha
  // above 0 counts here, unlike in isInk.
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) != 0) return y / image.devicePixelRatio();
    }
  }
  return std::nullopt;
}

// Gives the row the height it wants at this width, then fits the host to the row, so nothing
// around the row is part of the host. The height is taken once: a caller that changes the contents
// later has to resize the row itself.
PanelRow* placeRow(RenderHost& host, PanelRow* row, int width) {
  host.place(row, QPoint(0, 0), true);
  row->resize(width, row->heightForWidth(width));
  host.resize(row->size());
  return row;
}

TEST(PanelRowTest, TitleStartsInTheSamePlaceWithAndWithoutALight) {
  RenderHost litHost(QSize(300, 60));
  PanelRow* lit = placeRow(litHost, new PanelRow(QStringLiteral("Title")), 300);
  lit->setLight(Vem::green(), true);
  RenderHost bareHost(QSize(300, 60));
  placeRow(bareHost, new PanelRow(QStringLiteral("Title")), 300);

  const QImage litImage = renderWidget(litHost);
  const QImage bareImage = renderWidget(bareHost);
  const auto litSpan = inkSpan(litImage);
  const auto bareSpan = inkSpan(bareImage);
  ASSERT_TRUE(litSpan && bareSpan);
  // Both rows draw the same title in the same font, so the first ink has to fall on the very same
  // column, with no tolerance.
  EXPECT_EQ(litSpan->first, bareSpan->first);
  // Margin 16, light slot 12 and the gap of 12: the T's stem starts at 40 plus its bearing.
  EXPECT_GE(bareSpan->first, 40);
  // The room up to 43 is for the letter's bearing and for soft edge pixels that isInk passes over.
  EXPECT_LT(bareSpan->first, 43);
  // The lit row shows its light in the middle of the slot; the bare row leaves the slot empty.
  bool litSlot = false;
  bool bareSlot = false;
  // The slot runs from 16 to 28, so x 22.25 is close to its middle. Steps of 0.5 from 0.25 fall in
  // successive device rows at a ratio of 2, so the light is found without knowing its height in
  // the row.
  for (double y = 0.25; y < lit->height(); y += 0.5) {
    litSlot = litSlot || sameColour(pixelAt(litImage, {22.25, y}), Vem::green());
    bareSlot = bareSlot || pixelAt(bareImage, {22.25, y}).alpha() != 0;
  }
  EXPECT_TRUE(litSlot);
  EXPECT_FALSE(bareSlot);
  keepImageOnFailure(litImage, "row-lit");
  keepImageOnFailure(bareImage, "row-bare");
}

TEST(PanelRowTest, RowWithoutDetailIsOneLineWithNoGapUnderTheTitle) {
  const double titleHeight = QFontMetricsF(PanelRow::titleFont()).height();
  // Font heights can be fractional while a widget's height is whole, so the sum is rounded up: a
  // title height of 17.3 gives 24 + 17.3 = 41.3, hence 42.
  const int oneLine = static_cast<int>(std::ceil(2 * 12 + titleHeight));

  PanelRow none(QStringLiteral("Screen recording"));
  PanelRow empty(QStringLiteral("Screen recording"));
  // Setting an empty detail has to equal never setting one: no line and no gap of 3 above it.
  empty.setDetail(QString());
  PanelRow detailed(QStringLiteral("Screen recording"));
  detailed.setDetail(QStringLiteral("Granted"));

  EXPECT_EQ(none.heightForWidth(320), oneLine);
  EXPECT_EQ(empty.heightForWidth(320), oneLine);
  const double detailLine = QFontMetricsF(PanelRow::detailFont()).height();
  // The tolerance covers rounding. With a title of 17.3 and a detail line of 14.5, oneLine is 42
  // and the sum here 59.5, while the exact total of 58.8 rounds up to 59.
  EXPECT_NEAR(detailed.heightForWidth(320), oneLine + 3 + detailLine, 1.0);

  // Nothing is drawn below the title's line and its bottom margin.
  RenderHost host(QSize(320, 60));
  placeRow(host, new PanelRow(QStringLiteral("Screen recording")), 320);
  const auto lowest = lowestPaint(renderWidget(host));
  ASSERT_TRUE(lowest);
  // The bound leaves the bottom margin out, so even a faint pixel inside that margin fails.
  EXPECT_LT(*lowest, 12 + titleHeight);
}

TEST(PanelRowTest, LongTitleStaysOnOneLineAndEndsInAnEllipsis) {
  const QString longTitle =
      QStringLiteral("A title much longer than the row that holds it, so it has to be cut");
  RenderHost host(QSize(220, 60));
  PanelRow* row = placeRow(host, new PanelRow(longTitle), 220);
  PanelRow shortRow(QStringLiteral("Short"));

  EXPECT_EQ(row->height(), shortRow.heightForWidth(220));
  const QString shown = row->shownTitle();
  ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // The ellipsis is one character, so chopped(1) removes just that, and trimmed drops a space left
  // before the cut. What remains has to be an unchanged beginning of the title.
  EXPECT_TRUE(longTitle.startsWith(shown.chopped(1).trimmed()));
  const QImage image = renderWidget(host);
  const auto span = inkSpan(image);
  ASSERT_TRUE(span);
  EXPECT_LE(span->second, 220 - 16);
  keepImageOnFailure(image, "row-long-title");
}

TEST(PanelRowTest, TrailingWidgetKeepsItsSizeAndTheTitleGivesWay) {
  RenderHost host(QSize(220, 80));
  PanelRow* row =
      placeRow(host, new PanelRow(QStringLiteral("A long title next to a wide control")), 220);
  auto* block = new Block(QSize(120, 30));
  row->setTrailing(block);
  // placeRow measured the row before the block was in it, so the height has to be taken again.
  row->resize(220, row->heightForWidth(220));

  // Right margin 16; centred in a content height of max(title, 30) between margins of 12.
  EXPECT_EQ(block->geometry(), QRect(220 - 16 - 120, 12, 120, 30));
  EXPECT_EQ(row->height(), 12 + 30 + 12);
  const QImage image = renderWidget(host);
  const auto span = inkSpan(image);
  // The title keeps only the space from 40 to 72, which may be too narrow for any ink, so an empty
  // span is accepted.
  if (span) {
    EXPECT_LE(span->second, 220 - 16 - 120 - 12);
  }
  keepImageOnFailure(image, "row-trailing");

  // A control whose natural size changes is placed again.
  host.show();
  block->setHint(QSize(60, 20));
  // updateGeometry posts a request instead of laying out at once, so events have to run before the
  // row is measured again.
  QApplication::processEvents();
  row->resize(220, row->heightForWidth(220));
  EXPECT_EQ(block->geometry().size(), QSize(60, 20));
  // QRect::right() is left + width - 1: a block that ends at 204 reports 203.
  EXPECT_EQ(block->geometry().right(), 220 - 16 - 1);
}

TEST(PanelRowTest, LongDetailWrapsWithinTheTextColumnAndMakesTheRowTaller) {
  const QString detail = QStringLiteral(
      "This computer can be seen from the phone when linked, and this detail goes on long "
      "enough to need several lines: AVeryLongWordWithoutAnyBreakOpportunityAtAllInsideIt.");
  RenderHost host(QSize(240, 200));
  PanelRow* row = placeRow(host, new PanelRow(QStringLiteral("Title")), 240);
  row->setDetail(detail);
  row->resize(240, row->heightForWidth(240));
  const double detailLine = QFontMetricsF(PanelRow::detailFont()).height();
  PanelRow single(QStringLiteral("Title"));
  single.setDetail(QStringLiteral("x"));
  // Asks for at least two lines more than a one-line detail; the 1 taken off absorbs rounding.
  EXPECT_GE(row->height(), single.heightForWidth(240) + 2 * detailLine - 1);

  const QImage image = renderWidget(host);
  // Every painted pixel stays inside the row's side margin.
  for (int y = 0; y < image.height(); ++y) {
    // Here x counts device pixels, so the margin's start at 224 is scaled, to 448 at a ratio of 2.
    // The long unbroken word would run into this strip if the text wrapped at spaces alone.
    for (int x = static_cast<int>((240 - 16) * image.devicePixelRatio()); x < image.width(); ++x) {
      ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << "at x " << x << ", y " << y;
    }
  }
  keepImageOnFailure(image, "row-wrapped-detail");
}

TEST(PanelRowTest, TextsAreShownAsTheyAre) {
  // Qt's text drawing would take U+009C as a separator of length variants and hide the rest.
  PanelRow row(QStringLiteral("Mac") + QChar(0x9c) + QStringLiteral("Hidden <b>bold</b> & co"));
  // The row is wide so that the title isn't elided, which would replace the ending checked below.
  row.resize(600, row.heightForWidth(600));
  // Only the ending is checked, so what is shown for U+009C itself stays open. The tags and the
  // ampersand have to come through as literal characters.
  EXPECT_TRUE(row.shownTitle().endsWith(QStringLiteral("Hidden <b>bold</b> & co")))
      << row.shownTitle().toStdString();
  EXPECT_EQ(Legend::shown(QStringLiteral("a\nb")), QStringLiteral("A B"));
}

TEST(PanelRowTest, DividerRunsFromFortyToTheTrailingEdge) {
  RenderHost host(QSize(300, 1));
  auto* divider = host.place(new PanelDivider, QPoint(0, 0), true);
  divider->resize(300, 1);
  EXPECT_EQ(divider->sizeHint().height(), 1);
  const QImage image = renderWidget(host);
  // Samples are taken at the middle of a logical unit: 39.5 is the last unit before the line and
  // 40.5 the first one on it.
  EXPECT_EQ(pixelAt(image, {39.5, 0.5}).alpha(), 0);
  EXPECT_TRUE(sameColour(pixelAt(image, {40.5, 0.5}), Vem::hairline()));
  EXPECT_TRUE(sameColour(pixelAt(image, {299.5, 0.5}), Vem::hairline()));
}

TEST(PanelRowTest, PanelStacksItsContentWithoutMarginOverTheGlass) {
  RenderHost host(QSize(300, 100));
  auto* panel = host.place(new Panel, QPoint(0, 0), true);
  auto* wide = new QWidget;
  wide->setFixedHeight(20);
  panel->addWidget(wide);
  panel->addDivider();
  auto* narrow = new QWidget;
  narrow->setFixedSize(100, 20);
  panel->addWidget(narrow);
  panel->resize(300, panel->sizeHint().height());
  host.show();  // a hidden widget lays out only when shown
  QApplication::processEvents();

  EXPECT_EQ(wide->geometry(), QRect(0, 0, 300, 20));       // touches the glass edge
  // The divider adds 1 below the 20 of the first widget, hence y 21; x is (300 - 100) / 2 = 100.
  EXPECT_EQ(narrow->geometry(), QRect(100, 21, 100, 20));  // centred, no spacing
  EXPECT_EQ(panel->height(), 41);
  const QImage image = renderWidget(host);
  // The point lies inside the first widget, a plain QWidget that paints nothing of its own, so the
  // panel's glass shows through.
  EXPECT_TRUE(sameColour(pixelAt(image, {150, 10}), Vem::glass()));
}

TEST(PanelRowTest, SectionHeadShowsItsTextsInCapitalsAndRulesTheRest) {
  struct Case {
    QString index;
    QString title;
    QString capitalIndex;
    QString capitalTitle;
  };
  const Case cases[] = {
      {QStringLiteral("01"), QStringLiteral("pairing"), QStringLiteral("01"),
       QStringLiteral("PAIRING")},
      {QStringLiteral("ab"), QStringLiteral("Other computers"), QStringLiteral("AB"),
       QStringLiteral("OTHER COMPUTERS")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    RenderHost given(QSize(360, 20));
    given.place(new SectionHead(c.index, c.title), QPoint(0, 0), true)->resize(360, 20);
    RenderHost capitals(QSize(360, 20));
    capitals.place(new SectionHead(c.capitalIndex, c.capitalTitle), QPoint(0, 0), true)
        ->resize(360, 20);
    const QImage image = renderWidget(given);
    // Comparing whole images also catches a shift of the text or a rule that starts elsewhere, not
    // just wrong letters.
    EXPECT_EQ(image, renderWidget(capitals));
    // The rule reaches the trailing edge, 1 high.
    int ruleRows = 0;
    for (int y = 0; y < image.height(); ++y) {
      const QColor pixel = image.pixelColor(image.width() - 1, y);
      if (pixel.alpha() == 0) continue;
      ++ruleRows;
      EXPECT_TRUE(sameColour(pixel, Vem::hairline()));
    }
    // A rule 1 high in logical units covers as many device rows as the ratio, so 2 rows at a ratio
    // of 2.
    EXPECT_EQ(ruleRows, static_cast<int>(image.devicePixelRatio()));
    keepImageOnFailure(image, "section-head");
  }
  RenderHost legend(QSize(200, 20));
  legend.place(new Legend(QStringLiteral("waiting"), Vem::amber(), 10.5), QPoint(0, 0));
  RenderHost upper(QSize(200, 20));
  upper.place(new Legend(QStringLiteral("WAITING"), Vem::amber(), 10.5), QPoint(0, 0));
  EXPECT_EQ(renderWidget(legend), renderWidget(upper));
}

}  // namespace
}  // namespace tessaranth::ui
