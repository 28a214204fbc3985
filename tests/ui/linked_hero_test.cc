/*
 * Builds a linked card on a fake host and checks what it shows and draws: the stream's figures,
 * the route, the peer's name, the disconnect button and single pixels. The tests write a state
 * into the fake host, get a shown card from the fixture and read it through its accessors. Each
 * card the fixture makes replaces the one before, so a test must finish with one card before it
 * asks for the next. The last test instead puts the card in a main window and watches paint events
 * across the application, to see how far a change of statistics repaints.
 */
#include "ui/linked_hero.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "support/ui/ui_render.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/main_window.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

// Without `computer` the peer counts as a phone; "linux" or "mac" makes it a computer, which
// changes the card's label, latency unit and tooltip.
HostLink linkOf(const std::string& name, std::optional<std::string> computer = {},
                bool relayed = false) {
  HostLink link = FakeHostUi::link(name, std::move(computer));
  link.relayed = relayed;
  return link;
}

// Width and height left at 0 mean that no picture has arrived, and the card then says so in place
// of size and codec.
StreamStats stats(int fps, double mbps, double target, double rtt, int width = 0, int height = 0,
                  std::string codec = {}) {
  StreamStats s;
  s.fps = fps;
  s.mbps = mbps;
  s.targetMbps = target;
  s.rttMs = rtt;
  s.width = width;
  s.height = height;
  s.codec = std::move(codec);
  return s;
}

class LinkedHeroTest : public ::testing::Test {
 protected:
  // A card for `link`, laid out at 700 wide and shown.
  LinkedHero& make(const HostLink& link) {
    // The new card is built before the assignment destroys the old one, so a reference from an
    // earlier call dangles from here on.
    hero = std::make_unique<LinkedHero>(host, link);
    // The card stands alone here, with no main window above it to pass a palette down.
    hero->setPalette(MainWindow::darkPalette());
    // The width is fixed so that cutting long texts doesn't depend on the width the card would ask
    // for.
    hero->resize(700, hero->sizeHint().height());
    hero->show();
    QApplication::processEvents();
    return *hero;
  }

  // Declared before the card, and so destroyed after it: the card is built on this host and must
  // not outlive it.
  FakeHostUi host;
  std::unique_ptr<LinkedHero> hero;
};

// A latency the phone or computer reports wins over the stream's round trip, and its unit names
// the peer: with 42 reported and a round trip of 9 the card shows 42. Without a report the rounded
// round trip stands under a plain "MS", and with neither there is a dash.
TEST_F(LinkedHeroTest, ShowsTheFiguresOfTheStream) {
  struct Case {
    const char* name;
    HostLink link;
    StreamStats stats;
    int phoneLatency;
    QString label, fps, mbps, latency, unit, picture;
    int litSegments;
  };
  const std::vector<Case> cases = {
      {"everything at zero",
       linkOf("Pixel"),
       {},
       0,
       "Linked",
       "0",
       "0.0",
       "–",
       "MS",
       "No picture right now",
       0},
      {"a Linux computer with a reported latency", linkOf("studio", "linux"),
       stats(60, 12.34, 20, 9), 42, "Viewing this computer", "60", "12.3", "42",
       "MS TO THAT COMPUTER", "No picture right now", 25},
      {"a Mac with a reported latency",
       linkOf("mini", "mac"),
       {},
       42,
       "Viewing this computer",
       "0",
       "0.0",
       "42",
       "MS TO THAT MAC",
       "No picture right now",
       0},
      {"a phone with a reported latency",
       linkOf("Pixel"),
       {},
       17,
       "Linked",
       "0",
       "0.0",
       "17",
       "MS TO PHONE",
       "No picture right now",
       0},
      {"a round trip of 7.5 rounds up", linkOf("studio", "linux"), stats(30, 1, 2, 7.5), 0,
       "Viewing this computer", "30", "1.0", "8", "MS", "No picture right now", 20},
      {"a round trip of 12.4 rounds down", linkOf("Pixel"), stats(30, 1, 2, 12.4), 0, "Linked",
       "30", "1.0", "12", "MS", "No picture right now", 20},
      {"no target: an empty meter", linkOf("Pixel"), stats(30, 5, 0, 0), 0, "Linked", "30", "5.0",
       "–", "MS", "No picture right now", 0},
      {"6.0 over 0.5: the divisor is never below 1", linkOf("Pixel"), stats(30, 6, 0.5, 0), 0,
       "Linked", "30", "6.0", "–", "MS", "No picture right now", 40},
      {"a picture", linkOf("Pixel"), stats(60, 8, 10, 20, 1920, 1080, "HEVC"), 0, "Linked", "60",
       "8.0", "20", "MS", "1920×1080  ·  HEVC", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by all cases, so both values are written each time, before the card is
    // made; otherwise one case's figures would carry over into the next.
    host.state().stats = c.stats;
    host.state().phoneLatencyMs = c.phoneLatency;
    LinkedHero& card = make(c.link);
    EXPECT_EQ(card.labelView().text(), c.label);
    EXPECT_EQ(card.fpsText(), c.fps);
    EXPECT_EQ(card.mbpsText(), c.mbps);
    EXPECT_EQ(card.latencyText(), c.latency);
    EXPECT_EQ(card.latencyUnitText(), c.unit);
    EXPECT_EQ(card.pictureLine(), c.picture);
    // The meter's value is the rate over its target, spread over 40 segments: 12.34 / 20 is 0.617,
    // or 24.68 segments, which lights 25. A rate of 6 over a target of 0.5 is divided by 1 instead
    // and fills the meter, while a target of 0 leaves it empty.
    EXPECT_EQ(SegmentBar::litCount(card.meter().value(), LinkedHero::kSegments), c.litSegments);
    EXPECT_EQ(card.meter().segments(), 40);
  }
}

TEST_F(LinkedHeroTest, FollowsTheStatisticsAsTheyChange) {
  LinkedHero& card = make(linkOf("Pixel"));
  // No events are processed between this write and the reads below, so the card's texts must be
  // current at once. The rate 3.25 lies exactly between two tenths and comes out as 3.2, whereas
  // the round trip of 31.5 goes up to 32.
  host.state().stats = stats(48, 3.25, 4, 31.5, 1280, 720, "H.264");
  EXPECT_EQ(card.fpsText(), "48");
  EXPECT_EQ(card.mbpsText(), "3.2");
  EXPECT_EQ(card.latencyText(), "32");
  EXPECT_EQ(card.pictureLine(), "1280×720  ·  H.264");
  host.state().phoneLatencyMs = 12;
  EXPECT_EQ(card.latencyText(), "12");
  EXPECT_EQ(card.latencyUnitText(), "MS TO PHONE");
}

TEST_F(LinkedHeroTest, TheRouteIsTheAddressOrTheRelay) {
  EXPECT_EQ(make(linkOf("Pixel")).route().fullText(), "192.168.1.20");
  // The relay flag alone replaces the address, though the link is otherwise the same.
  EXPECT_EQ(make(linkOf("Pixel", {}, true)).route().fullText(), "ANYWHERE · VIA RELAY");
}

TEST_F(LinkedHeroTest, DisconnectEndsTheLinkWithATooltipForEachPeer) {
  LinkedHero& phone = make(linkOf("Pixel"));
  EXPECT_EQ(phone.disconnectButton().toolTip(),
            "Ends the link. Vembarlow on the phone can link again any time.");
  EXPECT_TRUE(phone.disconnectButton().isDestructive());
  // The click has to come before the next card is made, which destroys this button.
  QTest::mouseClick(&phone.disconnectButton(), Qt::LeftButton, {},
                    phone.disconnectButton().rect().center());
  EXPECT_EQ(host.disconnects, 1);

  EXPECT_EQ(make(linkOf("studio", "linux")).disconnectButton().toolTip(),
            "Ends studio's view of this computer");
}

TEST_F(LinkedHeroTest, ALongNameIsCutInTheMiddleAndNeverWidensTheCard) {
  // At 308 characters the name is far too long for a card 700 wide, and its distinct ends show
  // which part was cut.
  const std::string name = "Begin" + std::string(300, 'x') + "End";
  LinkedHero& card = make(linkOf(name));
  const QString shown = card.nameView().text();
  EXPECT_TRUE(card.nameView().isElided());
  EXPECT_TRUE(shown.startsWith("Begin")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("End")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("…")));
  EXPECT_EQ(card.nameView().toolTip().toStdString(), name);
  // A resize can't go below a widget's minimum, so a name that raised the minimum would leave the
  // card wider than the 700 it was given.
  EXPECT_LE(card.width(), 700);
  EXPECT_LT(card.minimumSizeHint().width(), 500);

  // Markup in a name is shown as it is, in the card and in its tooltip.
  LinkedHero& marked = make(linkOf("<b>Pixel</b>"));
  EXPECT_EQ(marked.nameView().textFormat(), Qt::PlainText);
  // Qt renders a tooltip that looks like markup as rich text, so the name has to be escaped there;
  // the label is set to plain text instead.
  EXPECT_TRUE(marked.nameView().toolTip().contains("&lt;b&gt;Pixel&lt;/b&gt;"));
}

TEST_F(LinkedHeroTest, DrawsGreenCornerTicksOnTheGlassCard) {
  LinkedHero& card = make(linkOf("Pixel"));
  const QImage image = testing::renderWidget(card);
  // The top-left tick runs along the top edge 8 in from the corner.
  const QColor tick = testing::pixelAt(image, QPointF(14, 8));
  EXPECT_GT(tick.green(), tick.red() + 30) << tick.name().toStdString();
  testing::keepImageOnFailure(image, "linked-hero");
}

TEST_F(LinkedHeroTest, NoLatencyReadsAsOneSolidDashNotARowOfDots) {
  LinkedHero& card = make(linkOf("Pixel"));
  ASSERT_EQ(card.latencyText(), QStringLiteral("\u2013"));
  QWidget* value = nullptr;
  // The figure's widget has no accessor of its own and is found by its accessible name, which
  // equals the text it draws.
  for (QWidget* child : card.findChildren<QWidget*>()) {
    if (child->accessibleName() == card.latencyText()) value = child;
  }
  ASSERT_NE(value, nullptr);
  const QImage image = testing::renderWidget(*value).convertToFormat(QImage::Format_ARGB32);
  testing::keepImageOnFailure(image, "linked-hero-no-latency");
  // The row through the dash that holds the most of it.
  const auto lit = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 160; };
  int row = -1, most = 0;
  for (int y = 0; y < image.height(); ++y) {
    int count = 0;
    for (int x = 0; x < image.width(); ++x) count += lit(x, y);
    // Rows that tie keep the topmost one; if nothing is lit, `row` stays -1 and the assertion
    // below stops the test.
    if (count > most) {
      most = count;
      row = y;
    }
  }
  ASSERT_GE(row, 0) << "nothing drawn";
  // Along it the dash is one unbroken stroke, at least a quarter of the figure's height long.
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (!lit(x, row)) continue;
    if (first < 0) first = x;
    last = x;
  }
  // The span from first to last lit pixel equals the number lit only without gaps: pixels 3, 4, 7
  // and 8 span 6 but count 4.
  EXPECT_EQ(last - first + 1, most)
      << "gaps along the dash: " << most << " of " << last - first + 1 << " pixels";
  EXPECT_GE(most, image.height() / 4);
}

// Every paint in a window, as rectangles of that window.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget& window) : window_(window) {
    // A paint event goes to the widget being painted, not to its window, so the filter sits on the
    // application to catch those of child widgets too.
    QApplication::instance()->installEventFilter(this);
  }
  ~PaintRecorder() override { QApplication::instance()->removeEventFilter(this); }
  QRegion painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && widget &&
        (widget == &window_ || window_.isAncestorOf(widget))) {
      // An event's region is in its own widget's coordinates; it is moved into the window's so
      // that all paints add up in one region.
      painted += static_cast<QPaintEvent*>(event)->region().translated(
          widget->mapTo(&window_, QPoint(0, 0)));
    }
    // Returning false lets the event go on to its widget, so that recording doesn't stop the
    // painting.
    return false;
  }

 private:
  QWidget& window_;
};

TEST_F(LinkedHeroTest, AStatisticsChangeRepaintsOnlyTheCard) {
  host.finishSetup();
  host.state().link = linkOf("Pixel");
  MainWindowNav nav;
  MainWindow window(host, nav, MainWindow::Options{});
  window.resize(1200, 900);
  window.show();
  QApplication::processEvents();
  LinkedHero* card = window.linkedHero();
  ASSERT_NE(card, nullptr);
  const QRect cardRect(card->mapTo(&window, QPoint(0, 0)), card->size());

  // Let the first layout settle: each pass may post the next one.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  // Created only now, so that the paints of showing and laying out the window aren't counted.
  PaintRecorder recorder(window);
  host.state().stats = stats(60, 12.5, 20, 14, 1920, 1080, "HEVC");
  QApplication::processEvents();
  // Without any paint the check below would pass for nothing, since an empty region has nothing
  // outside the card.
  EXPECT_FALSE(recorder.painted.isEmpty());
  EXPECT_EQ(recorder.painted.subtracted(QRegion(cardRect)), QRegion())
      << "painted " << recorder.painted.boundingRect().width() << "x"
      << recorder.painted.boundingRect().height() << " outside the card";
}

}  // namespace
}  // namespace tessaranth::ui
