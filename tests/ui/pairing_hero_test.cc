/*
 * Checks the pairing card: its code, QR code, countdown ring, buttons and how little it repaints.
 * A fake host supplies the codes and a queue with a hand-driven clock, so tests move time with
 * advance() or publish new state, then read labels, counters or rendered pixels. The static
 * formatting functions are tested without a widget. Paint and render counts are compared with a
 * baseline taken after pending events have run, since showing the card causes paints of its own.
 */
#include "ui/pairing_hero.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <cstdlib>
#include <map>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "support/ui/ui_render.h"
#include "ui/dot_ring.h"
#include "ui/glow_effect.h"
#include "ui/main_window.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeHostUi;
using testing::keepImageOnFailure;
using testing::renderWidget;

class PairingHeroTest : public ::testing::Test {
 protected:
  PairingHeroTest() {
    // The card stands alone here, so it is given the main window's palette explicitly.
    hero.setPalette(MainWindow::darkPalette());
    hero.resize(600, hero.sizeHint().height());
    // The countdown runs only while the card is shown, so the tests on time depend on this.
    hero.show();
    QApplication::processEvents();
  }
  // Sends a real press and release to the button's centre instead of calling click(), so the
  // widget's own mouse handling is covered.
  void click(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  }

  FakeHostUi host;
  PairingHero hero{host, false};
};

TEST(PairingHeroFormatTest, CodesOfEightCharactersAreSplitInTwo) {
  // Only a length of exactly eight is split, four and four; seven, nine and zero characters pass
  // through unchanged.
  const std::vector<std::pair<std::string, QString>> cases = {
      {"K7MX3QPA", "K7MX-3QPA"}, {"K7MX3QP", "K7MX3QP"}, {"K7MX3QPAB", "K7MX3QPAB"}, {"", ""}};
  for (const auto& [code, shown] : cases) EXPECT_EQ(PairingHero::formatCode(code), shown) << code;
}

TEST(PairingHeroFormatTest, CountdownReadsWholeMinutesAndSeconds) {
  // Fractions are cut off, not rounded: 299.6 becomes 299 whole seconds, which is 4:59. Negative
  // time reads as 0:00.
  const std::vector<std::pair<double, QString>> cases = {
      {300.0, "Renews in 5:00"}, {299.6, "Renews in 4:59"}, {60.0, "Renews in 1:00"},
      {59.9, "Renews in 0:59"},  {0.0, "Renews in 0:00"},   {-3.0, "Renews in 0:00"}};
  for (const auto& [left, text] : cases) EXPECT_EQ(PairingHero::countdownText(left), text) << left;
}

TEST(PairingHeroFormatTest, TimeLeftStaysWithinTheCodesLifetime) {
  const WallTime now(std::chrono::seconds(1'800'000'000));
  struct Case {
    Duration untilExpiry;
    double left;
  };
  // The result is held between 0 and 300 seconds and keeps fractions: 1500 ms gives 1.5, 20 s past
  // expiry gives 0, and 15 minutes (900 s) gives 300.
  const std::vector<Case> cases = {
      {300s, 300},
      {1500ms, 1.5},
      {0s, 0},
      {-20s, 0},
      {std::chrono::minutes(15), 300},  // the wall clock went back 10 minutes
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(PairingHero::timeLeft(now + c.untilExpiry, now), c.left)
        << toSeconds(c.untilExpiry);
  }
}

TEST_F(PairingHeroTest, MentionsNearbyOnlyWhileThisComputerIsAdvertised) {
  using Kind = HostAdvertisement::Kind;
  for (Kind kind : {Kind::pending, Kind::off, Kind::waiting, Kind::unavailable, Kind::advertised,
                    Kind::failed}) {
    // The same detail text goes with every kind, so only the kind can make the difference. The
    // label is read at once, with no events processed.
    host.state().advertisement = HostAdvertisement{kind, "no daemon"};
    const QString text = hero.instructionLabel().text();
    EXPECT_EQ(text.contains(QStringLiteral("Nearby")), kind == Kind::advertised)
        << static_cast<int>(kind) << ": " << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Open Vembarlow on your phone and scan this")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("then this code or the pairing link.")));
  }
}

TEST_F(PairingHeroTest, ShowsTheCodeAsSelectableText) {
  QLabel& code = hero.code();
  EXPECT_EQ(code.objectName(), "pairingCode");
  EXPECT_EQ(code.text(), "K7MX-3QPA");
  EXPECT_EQ(code.accessibleName(), "Pairing code K7MX-3QPA");
  EXPECT_TRUE(code.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(code.textInteractionFlags() & Qt::TextSelectableByKeyboard);
  // Only the font family is compared, so the 40 passed here does not matter.
  EXPECT_EQ(code.font().family(), Vem::doto(40).family());

  host.issueCode("Z9Y8X7W6");
  EXPECT_EQ(code.text(), "Z9Y8-X7W6");
  // The spoken name has to change along with the text, or a screen reader would announce the old
  // code.
  EXPECT_EQ(code.accessibleName(), "Pairing code Z9Y8-X7W6");
}

TEST_F(PairingHeroTest, TheRingEmptiesAsTheCodeAgesAndNeverOverfills) {
  EXPECT_DOUBLE_EQ(hero.ringProgress(), 1.0);
  EXPECT_EQ(hero.countdown(), "Renews in 5:00");

  host.queue->advance(1s);
  EXPECT_EQ(hero.countdown(), "Renews in 4:59");
  host.queue->advance(239s);
  EXPECT_EQ(hero.countdown(), "Renews in 1:00");
  // 1 s and 239 s have passed, so 60 of the 300 seconds are left and the ring stands at 0.2.
  EXPECT_DOUBLE_EQ(hero.ringProgress(), 60.0 / 300);

  // Expired and not yet replaced: an empty ring and 0:00.
  host.queue->advance(70s);
  // 310 s have now passed, 10 more than the code's lifetime; both readings stop at zero instead of
  // going negative.
  EXPECT_EQ(hero.countdown(), "Renews in 0:00");
  EXPECT_DOUBLE_EQ(hero.ringProgress(), 0.0);

  // A new code fills the ring at once; the wall clock set back 10 minutes cannot overfill it.
  host.issueCode("NEWCODE1");
  EXPECT_DOUBLE_EQ(hero.ringProgress(), 1.0);
  // Moves the wall clock alone. The new code would now seem to have 900 s left, three times its
  // lifetime, and the cap brings that back to 300.
  host.queue->manualClock().setWall(host.queue->clock().wallNow() - std::chrono::minutes(10));
  // Lets a tick recompute the time left from the changed clock.
  host.queue->advance(1s);
  EXPECT_DOUBLE_EQ(hero.ringProgress(), 1.0);
  EXPECT_EQ(hero.countdown(), "Renews in 5:00");
}

// The paint events each watched widget receives, with their areas in the card's coordinates.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget& card, std::vector<QWidget*> watched) : card_(card) {
    // One filter serves all widgets; Qt drops it from them when this object is destroyed.
    for (QWidget* widget : watched) widget->installEventFilter(this);
  }
  // Keyed by the watched object. Indexing an unpainted widget adds an empty list, which reads as
  // no paints.
  std::map<QObject*, std::vector<QRect>> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(watched);
      // The event's rectangle is in the widget's own coordinates and bounds the whole area to
      // repaint, so it is mapped to the card before being stored.
      const QRect area = static_cast<QPaintEvent*>(event)->rect();
      paints[watched].push_back(QRect(widget->mapTo(&card_, area.topLeft()), area.size()));
    }
    // Passes the event on; returning true would swallow it and the widget would not paint.
    return false;
  }

 private:
  QWidget& card_;
};

TEST_F(PairingHeroTest, ATickRepaintsOnlyTheSecondsAndAChangedRing) {
  // Several rounds, because handling one event can queue another. Paints left over from showing
  // the card would otherwise be charged to the first tick.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const int blurs = hero.codeGlow().blurs();
  const int renders = hero.codeGlow().renders();
  PaintWatch watch(hero,
                   {&hero, &hero.code(), &hero.qrCode(), &hero.ring(), &hero.countdownLabel()});
  // Where a tick may draw: the countdown row's ring and figures.
  const QRect row = QRect(hero.ring().mapTo(&hero, QPoint()), hero.ring().size())
                        .united(QRect(hero.countdownLabel().mapTo(&hero, QPoint()),
                                      hero.countdownLabel().size()));
  int ringChanges = 0;
  for (int second = 0; second < 20; ++second) {
    // Taken before the tick, so that the ring's paints can be set against whether its number of
    // lit dots changed.
    const double litBefore = DotRing::litCount(hero.ring().values());
    const std::size_t ringPaints = watch.paints[&hero.ring()].size();
    host.queue->advance(1s);
    QApplication::processEvents();
    const bool ringChanged = DotRing::litCount(hero.ring().values()) != litBefore;
    ringChanges += ringChanged ? 1 : 0;
    // Holds in both directions: a changed count must repaint the ring, and an unchanged one must
    // not.
    EXPECT_EQ(watch.paints[&hero.ring()].size() > ringPaints, ringChanged) << second;
  }
  // In 20 s the steps at about 8.3 s and 16.7 s both fall, hence at least 2.
  EXPECT_GE(ringChanges, 2);  // 36 dots over 300 s: one goes out every 8 1/3 s
  EXPECT_FALSE(watch.paints[&hero.countdownLabel()].empty());
  // The code's halo reaches over the countdown row: it is drawn again from the blur it had, and
  // the code itself from the picture it had, neither rendered anew.
  EXPECT_EQ(hero.codeGlow().blurs(), blurs);
  EXPECT_EQ(hero.codeGlow().renders(), renders);
  EXPECT_TRUE(watch.paints[&hero.code()].empty()) << "a tick rendered the code again";
  EXPECT_TRUE(watch.paints[&hero.qrCode()].empty()) << "a tick rendered the QR code again";
  // Holds the card's own paint events only; those of its children are recorded under their own
  // keys.
  for (const QRect& area : watch.paints[&hero]) {
    EXPECT_TRUE(row.contains(area)) << "a tick drew the card outside the countdown row";
  }
}

TEST_F(PairingHeroTest, ANewCodeIsRenderedAgainUnderItsGlow) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const int renders = hero.codeGlow().renders();
  host.issueCode("Z9Y8X7W6");
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // Asks for more renders, not for exactly one, as a single change may take several.
  EXPECT_GT(hero.codeGlow().renders(), renders);
}

TEST_F(PairingHeroTest, TheCodeShowsTheButtonsFocusRingWhileItHasTheKeyboard) {
  hero.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&hero));
  // Showing or activating the card may have focused a child, which would put a focus ring into the
  // reference picture.
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  const QImage unfocused = renderWidget(hero);
  // The reason is given as Tab, as when the user reaches the code with the keyboard.
  hero.code().setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(hero.code().hasFocus());
  const QImage focused = renderWidget(hero);
  hero.code().clearFocus();
  const QImage again = renderWidget(hero);

  // Outside the countdown ring (which may change between two pictures) the focus changes only
  // an amber ring around the code, and takes it away again.
  const auto differs = [](const QColor& a, const QColor& b) {
    // A difference of up to 2 per channel is ignored, so small rounding differences between two
    // renderings do not count.
    return std::abs(a.red() - b.red()) > 2 || std::abs(a.green() - b.green()) > 2 ||
           std::abs(a.blue() - b.blue()) > 2 || std::abs(a.alpha() - b.alpha()) > 2;
  };
  const QRectF countdownRing(hero.ring().mapTo(&hero, QPoint(0, 0)), QSizeF(hero.ring().size()));
  const QRectF code(hero.code().mapTo(&hero, QPoint(0, 0)), QSizeF(hero.code().size()));
  // The ring is drawn outside the code's own rectangle, so changes up to 16 points around it are
  // accepted.
  const QRectF aroundCode = code.adjusted(-16, -16, 16, 16);
  const int amberHue = Vem::amber().hue();
  int ring = 0, amber = 0, stray = 0, left = 0;
  const qreal ratio = focused.devicePixelRatio();
  for (int y = 0; y < focused.height(); ++y) {
    for (int x = 0; x < focused.width(); ++x) {
      // Turns image pixels into the card's points: at a ratio of 2, pixel 100 lies at point 50.
      const QPointF at(x / ratio, y / ratio);
      if (countdownRing.contains(at)) continue;
      const QColor before = unfocused.pixelColor(x, y);
      // Counted before the skip below, so that it covers pixels the focus did not change as well.
      if (differs(before, again.pixelColor(x, y))) ++left;
      const QColor shown = focused.pixelColor(x, y);
      if (!differs(before, shown)) continue;
      if (!aroundCode.contains(at)) {
        ++stray;
        continue;
      }
      ++ring;
      // Compares the hue alone, so blended or paler pixels of the ring still count as amber.
      if (std::abs(shown.hue() - amberHue) <= 15) ++amber;
    }
  }
  // This lower bound also gives the next check its meaning: with no ring at all, 0 amber pixels
  // out of 0 would pass.
  EXPECT_GT(ring, 1000) << "no focus ring around the code";
  EXPECT_GE(amber, ring * 9 / 10) << "the ring is not amber";
  EXPECT_EQ(stray, 0) << "the focus changed the card away from the code";
  EXPECT_EQ(left, 0) << "the ring stayed after the focus left";
  keepImageOnFailure(focused, "pairing-code-focused");
}

TEST_F(PairingHeroTest, CountsDownOnlyWhileShown) {
  hero.hide();
  host.queue->advance(10s);
  // Ten seconds have passed on the clock, but the hidden card keeps its old text.
  EXPECT_EQ(hero.countdown(), "Renews in 5:00");
  hero.show();
  // Showing the card works the time out afresh from the clock, 300 − 10 = 290 s, instead of going
  // on from 5:00.
  EXPECT_EQ(hero.countdown(), "Renews in 4:50");
}

TEST_F(PairingHeroTest, NewCodeAsksTheHostAndShowsWhatItPublishes) {
  click(hero.newCodeButton());
  EXPECT_EQ(host.rotations, 1);
  // The text is the fake host's new code, split in two; the card displays what the host publishes.
  EXPECT_EQ(hero.code().text(), "NEWC-ODE1");
  EXPECT_EQ(hero.newCodeButton().toolTip(), "Makes a fresh code now (the old one stops working)");
}

TEST_F(PairingHeroTest, EncodesTheQrCodeOnlyWhenTheLinkChanges) {
  EXPECT_EQ(hero.qrCode().text().toStdString(), host.pairingURI());
  // The one encoding so far comes from the first display of the link; the counts below build on
  // it.
  EXPECT_EQ(hero.encodings(), 1);
  host.queue->advance(5s);
  host.state().listening = true;  // the port is the same: the same link
  EXPECT_EQ(hero.encodings(), 1);
  // The addresses are part of the link, so changing them means a new QR code.
  host.state().addresses = std::vector<std::string>{"192.168.1.5"};
  EXPECT_EQ(hero.encodings(), 2);
  host.issueCode("ABCDEFGH");
  EXPECT_EQ(hero.encodings(), 3);
  EXPECT_EQ(hero.qrCode().text().toStdString(), host.pairingURI());
}

TEST_F(PairingHeroTest, CopiesTheExactLinkThroughTheHostAndSaysSoForTwoSeconds) {
  // Emptied first, so that text left by another test cannot pass for a copy.
  QApplication::clipboard()->clear();
  VemButton& copy = hero.copyButton();
  EXPECT_EQ(copy.label(), "Copy pairing link");
  EXPECT_NE(copy.toolTip().indexOf("another computer"), -1);

  click(copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), host.pairingURI());
  EXPECT_EQ(host.copies, std::vector<std::string>{host.pairingURI()});
  EXPECT_EQ(copy.label(), "Copied");

  // A second copy 1 s later schedules its own reset; the first still fires 2 s after the first.
  host.queue->advance(1s);
  click(copy);
  EXPECT_EQ(host.copies.size(), 2u);
  host.queue->advance(999ms);
  // 1.999 s after the first copy the label still holds. One millisecond later the first reset
  // fires, though the second copy is only 1 s old.
  EXPECT_EQ(copy.label(), "Copied");
  host.queue->advance(1ms);
  EXPECT_EQ(copy.label(), "Copy pairing link");
}

TEST_F(PairingHeroTest, CompactStacksTheQrCodeAboveTheDetails) {
  // The mode is set before sizeHint() is asked, since the stacked arrangement has a height of its
  // own.
  hero.setCompact(true);
  hero.resize(480, hero.sizeHint().height());
  QApplication::processEvents();
  const QRect qr = hero.qrCode().geometry();
  EXPECT_EQ(qr.size(), QSize(160, 160));
  // The code's position is mapped to the card, as geometry() would be relative to its direct
  // parent.
  EXPECT_LT(qr.bottom(), hero.code().mapTo(&hero, QPoint(0, 0)).y());

  hero.setCompact(false);
  hero.resize(600, hero.sizeHint().height());
  QApplication::processEvents();
  const QRect wide = hero.qrCode().geometry();
  EXPECT_EQ(wide.size(), QSize(176, 176));
  EXPECT_LT(wide.right(), hero.code().mapTo(&hero, QPoint(0, 0)).x());

  const QImage image = testing::renderWidget(hero);
  // The amber corner ticks, 8 in from the card's corner.
  const QColor tick = testing::pixelAt(image, QPointF(8, 12));
  // Amber has far more red than blue; the margin of 40 leaves room for blending with the card
  // behind it.
  EXPECT_GT(tick.red(), tick.blue() + 40) << tick.name().toStdString();
  testing::keepImageOnFailure(image, "pairing_hero");
}

}  // namespace
}  // namespace tessaranth::ui
