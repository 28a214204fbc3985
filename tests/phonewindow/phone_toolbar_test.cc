/*
 * Checks the phone toolbar in two settings. ToolbarRig puts a bare toolbar on its own model, and
 * its tests change the model or send pointer events, then read geometry, symbols, tips and
 * rendered pixels back. PhoneToolbarOnViewTest builds the toolbar through phoneOverlayMaker on a
 * frame view, where phone keys end up as messages in rig.sent and window commands as names in
 * fired. Both lists grow until a test clears them, so they are emptied before a click is judged.
 * Hide delays run on the rig's manual clock, while the end of a fade-in is awaited in real time.
 */
#include "phonewindow/phone_toolbar.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "phone/phone_frame_layout.h"
#include "phone_window_checks.h"
#include "phonewindow/phone_overlays.h"
#include "phonewindow/phone_tool_button.h"
#include "phonewindow/phone_window.h"
#include "support/ui/ui_render.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::FrameViewRig;
using testing::keepImageOnFailure;
using testing::near;
using testing::pixelAt;
using testing::renderWidget;

// `color` at `alpha` over the bar's dark fill (#0E0F12 at 0.88), as the render shows it
// (not premultiplied).
QColor overBar(const QColor& color, double alpha) {
  // Source-over mixing: the fill shows through by what the tint leaves, then the sum is divided by
  // the total coverage to undo the premultiplication. White at 0.09 leaves 0.8008 of fill and
  // 0.8908 in total, so red is (255 * 0.09 + 14 * 0.8008) / 0.8908, about 38, and alpha is 227.
  const double under = 0.88 * (1 - alpha);
  // With alpha from 0 to 1 the total stays between 0.88 and 1, so the division in mix never meets
  // zero. At alpha 0 the colour passed in drops out and the result is the bare fill, which the
  // tests ask for as overBar(Qt::black, 0).
  const double total = alpha + under;
  auto mix = [&](int over, int dark) {
    return int(std::lround((over * alpha + dark * under) / total));
  };
  return QColor(mix(color.red(), 14), mix(color.green(), 15), mix(color.blue(), 18),
                int(std::lround(255 * total)));
}

// A toolbar on its own model, counting what its window buttons fire.
struct ToolbarRig {
  // The model and the list come before the toolbar because members are built in this order: the
  // toolbar is constructed with the model, and its callbacks write to the list.
  PhoneChromeModel model;
  std::vector<std::string> fired;
  // A lambda called on the spot, so that the callbacks can be filled in one by one and still be
  // passed to the toolbar's constructor.
  PhoneToolbar toolbar{model, [this] {
                         PhoneToolbar::Callbacks callbacks;
                         // Keeps just the pointer, which is enough because the names passed in are
                         // string literals and live as long as the program.
                         auto record = [this](const char* what) {
                           return [this, what] { fired.emplace_back(what); };
                         };
                         callbacks.back = record("back");
                         callbacks.home = record("home");
                         callbacks.recents = record("recents");
                         callbacks.lock = record("lock");
                         callbacks.fit = record("fit");
                         callbacks.pin = record("pin");
                         callbacks.stop = record("stop");
                         callbacks.close = record("close");
                         return callbacks;
                       }()};
  // The centre of a button's top-left corner square, where the capsule's tint shows and the
  // symbol does not.
  QPointF tintPoint(PhoneToolbar::Button which) const {
    // The geometry is in the toolbar's coordinates, the same ones used to sample an image of the
    // whole toolbar, so no mapping is needed.
    return QPointF(toolbar.button(which)->geometry().topLeft()) + QPointF(13, 3);
  }
};

TEST(PhoneToolbarTest, ButtonsHaveTheirSymbolsTipsAndOrderWithTheDividerBetweenKeysAndCommands) {
  ToolbarRig rig;
  struct Row {
    PhoneToolbar::Button button;
    PhoneSymbol symbol;
    const char* help;
  };
  const Row rows[] = {
      {PhoneToolbar::back, PhoneSymbol::back, "Back (Esc, or right-click)"},
      {PhoneToolbar::home, PhoneSymbol::home, "Home"},
      {PhoneToolbar::recents, PhoneSymbol::recents, "Recents"},
      {PhoneToolbar::lock, PhoneSymbol::lock,
       "Lock the phone (unlock it again from here with its PIN)"},
      {PhoneToolbar::fit, PhoneSymbol::fit, "Fit the window to the phone"},
      {PhoneToolbar::pin, PhoneSymbol::pin, "Always on top"},
      {PhoneToolbar::stop, PhoneSymbol::stopFilled, "Stop showing the phone (the window stays)"},
      {PhoneToolbar::close, PhoneSymbol::close, "Close (Ctrl+W, stops sharing)"},
  };
  const QRectF bar = rig.toolbar.barRect();
  // Ends of 4, eight buttons of 30, and eight gaps of 2: six between neighbouring buttons and one
  // on either side of the 9-wide divider. That makes 273, and the height is 26 with 4 above and
  // below.
  EXPECT_EQ(bar.size(), QSizeF(4 + 8 * 30 + 8 * 2 + 9 + 4, 34));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.help);
    const PhoneToolButton* button = rig.toolbar.button(row.button);
    EXPECT_EQ(button->symbol(), row.symbol);
    EXPECT_EQ(button->toolTip().toStdString(), row.help);
    EXPECT_FALSE(button->isLit());
    EXPECT_EQ(button->size(), QSize(30, 26));
    EXPECT_EQ(button->y(), bar.top() + 4);
    EXPECT_TRUE(button->isEnabled());
    // With no focus policy, a click on a button leaves the keyboard focus where it was.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  }
  EXPECT_EQ(rig.toolbar.button(PhoneToolbar::back)->x(), bar.left() + 4);
  EXPECT_EQ(rig.toolbar.button(PhoneToolbar::home)->x(), bar.left() + 4 + 32);
  // Lock, 2 apart, a 9-wide divider, 2 apart, then fit.
  EXPECT_EQ(rig.toolbar.button(PhoneToolbar::fit)->x(),
            rig.toolbar.button(PhoneToolbar::lock)->x() + 30 + 2 + 9 + 2);

  const QImage image = renderWidget(rig.toolbar);
  keepImageOnFailure(image, "toolbar");
  // QRect::right() is the last column inside the rectangle, hence the + 1 to reach the edge. After
  // the gap of 2, the middle of a 9-wide divider is 4.5 further on. With the bar at x 0, lock ends
  // at 130 and the line is at 136.5, half of 273.
  const double dividerX =
      rig.toolbar.button(PhoneToolbar::lock)->geometry().right() + 1 + 2 + 4 + 0.5;
  EXPECT_TRUE(near(pixelAt(image, QPointF(dividerX, bar.center().y())),
                   overBar(QColor(255, 255, 255), 0.08), 3));
  // Ten points above the middle the bare fill shows again: the divider line is shorter than the
  // bar is high.
  EXPECT_TRUE(
      near(pixelAt(image, QPointF(dividerX, bar.center().y() - 10)), overBar(Qt::black, 0), 3));
}

TEST(PhoneToolbarTest, PinningLightsThePinButtonWhetherOrNotThePointerIsOverIt) {
  ToolbarRig rig;
  struct Case {
    bool pinned;
    bool hovered;
    PhoneSymbol symbol;
    const char* help;
    QColor tint;
  };
  // The rows run on one button, so each starts from the state the row before it left. The last two
  // expect the same amber tint, so being pinned outweighs the hover tint.
  const Case cases[] = {
      {false, false, PhoneSymbol::pin, "Always on top", overBar(Qt::black, 0)},
      {false, true, PhoneSymbol::pin, "Always on top", overBar(Qt::white, 0.09)},
      {true, false, PhoneSymbol::pinFilled, "Always on top: on", overBar(Vem::amber(), 0.14)},
      {true, true, PhoneSymbol::pinFilled, "Always on top: on", overBar(Vem::amber(), 0.14)},
  };
  PhoneToolButton* pin = rig.toolbar.button(PhoneToolbar::pin);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pinned ") + (c.pinned ? "yes" : "no") + ", hovered " +
                 (c.hovered ? "yes" : "no"));
    // Setting the field is all the test does about pinning. The toolbar has to follow the model
    // without being told to refresh.
    rig.model.pinned = c.pinned;
    QEnterEvent enter(QPointF(15, 13), QPointF(15, 13), QPointF(15, 13));
    QEvent leave(QEvent::Leave);
    // sendEvent delivers before it returns, so events on the stack are enough and the checks below
    // can follow directly.
    QApplication::sendEvent(pin, c.hovered ? static_cast<QEvent*>(&enter) : &leave);
    EXPECT_EQ(pin->isHovered(), c.hovered);
    EXPECT_EQ(pin->symbol(), c.symbol);
    EXPECT_EQ(pin->isLit(), c.pinned);
    EXPECT_EQ(pin->toolTip().toStdString(), c.help);
    const QImage image = renderWidget(rig.toolbar);
    keepImageOnFailure(image, "pin");
    EXPECT_TRUE(near(pixelAt(image, rig.tintPoint(PhoneToolbar::pin)), c.tint, 3))
        << pixelAt(image, rig.tintPoint(PhoneToolbar::pin)).name(QColor::HexArgb).toStdString();
  }
}

TEST(PhoneToolbarTest, HoveringAnUnlitButtonTintsItAndLeavingClearsIt) {
  ToolbarRig rig;
  PhoneToolButton* home = rig.toolbar.button(PhoneToolbar::home);
  // The enter event is also sent by hand, so the tint does not depend on the window system
  // reporting the moved pointer.
  QTest::mouseMove(home, QPoint(15, 13));
  QEnterEvent enter(QPointF(15, 13), QPointF(15, 13), QPointF(15, 13));
  QApplication::sendEvent(home, &enter);
  QImage image = renderWidget(rig.toolbar);
  EXPECT_TRUE(near(pixelAt(image, rig.tintPoint(PhoneToolbar::home)), overBar(Qt::white, 0.09), 3));
  // The neighbours stay clear.
  EXPECT_TRUE(near(pixelAt(image, rig.tintPoint(PhoneToolbar::back)), overBar(Qt::black, 0), 3));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(home, &leave);
  image = renderWidget(rig.toolbar);
  EXPECT_TRUE(near(pixelAt(image, rig.tintPoint(PhoneToolbar::home)), overBar(Qt::black, 0), 3));
}

TEST(PhoneToolbarTest, TheViewOnlyNoticeSitsEightPointsAboveTheBarCentredOnIt) {
  ToolbarRig rig;
  EXPECT_FALSE(rig.toolbar.noticeShown());
  EXPECT_TRUE(rig.toolbar.noticeRect().isEmpty());
  // Kept to show at the end that turning control back on takes away all the height the notice
  // added.
  const QSize withControl = rig.toolbar.sizeHint();

  rig.model.control = false;
  EXPECT_TRUE(rig.toolbar.noticeShown());
  const QRectF notice = rig.toolbar.noticeRect();
  const QRectF bar = rig.toolbar.barRect();
  EXPECT_EQ(rig.toolbar.size(), rig.toolbar.sizeHint());
  // The added height has to cover the gap of 8 and leave more than 12 points for the notice
  // itself.
  EXPECT_GT(rig.toolbar.sizeHint().height(), withControl.height() + 8 + 12);
  EXPECT_DOUBLE_EQ(bar.top() - notice.bottom(), 8);
  EXPECT_DOUBLE_EQ(notice.center().x(), bar.center().x());
  // The buttons moved down with the bar.
  EXPECT_EQ(rig.toolbar.button(PhoneToolbar::back)->y(), bar.top() + 4);

  const QImage image = renderWidget(rig.toolbar);
  keepImageOnFailure(image, "notice");
  // Amber text somewhere along the notice's middle line.
  bool amberText = false;
  // Half-point steps, so that thin letter strokes are not stepped over, starting 12 points in from
  // the capsule's ends.
  for (double x = notice.left() + 12; x < notice.right() - 12; x += 0.5) {
    const QColor c = pixelAt(image, QPointF(x, notice.center().y()));
    // The bounds let through a strong red with a middling green and little blue. The dark fill
    // fails on red, and white fails on green and blue. A single matching sample is enough.
    if (c.red() > 150 && c.green() > 70 && c.green() < 150 && c.blue() < 90) amberText = true;
  }
  EXPECT_TRUE(amberText);
  // Its capsule's left end is clear; inside, the dark fill.
  EXPECT_EQ(pixelAt(image, notice.topLeft() + QPointF(1, 1)).alpha(), 0);

  rig.model.control = true;
  EXPECT_EQ(rig.toolbar.sizeHint(), withControl);
  EXPECT_FALSE(rig.toolbar.noticeShown());
}

TEST(PhoneToolbarTest, ClicksAnywhereInsideAButtonFireItsCallbackOnce) {
  ToolbarRig rig;
  rig.toolbar.show();
  const PhoneToolbar::Button order[] = {
      PhoneToolbar::back, PhoneToolbar::home, PhoneToolbar::recents, PhoneToolbar::lock,
      PhoneToolbar::fit,  PhoneToolbar::pin,  PhoneToolbar::stop,    PhoneToolbar::close};
  // Runs parallel to order: the same index has to mean the same button in both, and the loop's 8
  // is the length of both.
  const char* names[] = {"back", "home", "recents", "lock", "fit", "pin", "stop", "close"};
  // The centre, and points beside the symbol but inside the 30 × 26 frame, corners included.
  const QPoint points[] = {{15, 13}, {1, 1}, {28, 24}, {2, 13}};
  for (int i = 0; i < 8; ++i) {
    // Columns run from 0 to 29 and rows from 0 to 25, so (28, 24) is one in from the bottom right
    // corner, as (1, 1) is from the top left.
    for (QPoint point : points) {
      // Emptied before each click, so comparing the whole list below also catches a second firing
      // or another button's callback.
      rig.fired.clear();
      QTest::mouseClick(rig.toolbar.button(order[i]), Qt::LeftButton, {}, point);
      EXPECT_EQ(rig.fired, std::vector<std::string>{names[i]})
          << names[i] << " at " << point.x() << ", " << point.y();
    }
  }
}

// The overlays on a frame view: the phone keys send their phoneNav, the window buttons reach the
// view's actions as they were when the overlays were built.
class PhoneToolbarOnViewTest : public ::testing::Test {
 protected:
  PhoneToolbarOnViewTest() {
    PhoneFrameView::Actions actions;
    actions.fit = [this] { fired.emplace_back("fit"); };
    actions.pin = [this] { fired.emplace_back("pin"); };
    actions.stop = [this] { fired.emplace_back("stop"); };
    actions.close = [this] { fired.emplace_back("close"); };
    // toolbar() dereferences what this maker builds, so it has to be installed before a test
    // reaches for the toolbar.
    rig.view.setOverlayMaker(phoneOverlayMaker());
    rig.view.setActions(std::move(actions));
  }
  // The unchecked cast holds because phoneOverlayMaker is the maker installed in the constructor.
  // A test that installs another one must not call this.
  PhoneToolbar& toolbar() { return *static_cast<PhoneToolbar*>(rig.view.toolbar()); }
  // Puts the model in the state of a phone being shown, then asks for the visibility to be worked
  // out again. Without hover the toolbar still stays hidden.
  void livePicture() {
    rig.model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
    rig.model.hasVideo = true;
    rig.view.updateToolbarVisibility();
  }
  void advance(double s) { rig.main->advance(seconds(s)); }
  // isVisible() would be false throughout, as the view is never shown here. isHidden() tells
  // whether the toolbar itself was hidden.
  bool shown() { return !toolbar().isHidden(); }
  QGraphicsEffect* effect() { return toolbar().graphicsEffect(); }
  // Waits in real time, up to 5 seconds, with the event loop running. advance() moves the manual
  // clock instead and does not stand in for this wait.
  bool waitForNoEffect() {
    return QTest::qWaitFor([this] { return effect() == nullptr; }, 5000);
  }

  FrameViewRig rig;
  std::vector<std::string> fired;
};

TEST_F(PhoneToolbarOnViewTest, KeysSendTheirNavigationAndCommandsReachTheActions) {
  struct Row {
    PhoneToolbar::Button button;
    int nav;  // 0: an action instead
    const char* action;
  };
  const Row rows[] = {
      {PhoneToolbar::back, 1, ""},     {PhoneToolbar::home, 2, ""},
      {PhoneToolbar::recents, 3, ""},  {PhoneToolbar::lock, 6, ""},
      {PhoneToolbar::fit, 0, "fit"},   {PhoneToolbar::pin, 0, "pin"},
      {PhoneToolbar::stop, 0, "stop"}, {PhoneToolbar::close, 0, "close"},
  };
  // The lock key goes out whether or not the phone already says it is locked.
  rig.model.locked = true;
  for (const Row& row : rows) {
    // Both lists are emptied for each row, since a key must leave fired empty and a command must
    // leave sent empty.
    rig.sent.clear();
    fired.clear();
    toolbar().button(row.button)->click();
    if (row.nav) {
      // An assertion rather than an expectation, because the next lines read the first element.
      ASSERT_EQ(rig.sent.size(), 1u);
      EXPECT_EQ(rig.sent[0].first, MsgType::phoneNav);
      EXPECT_EQ(rig.sent[0].second, Bytes{std::uint8_t(row.nav)});
      EXPECT_TRUE(fired.empty());
    } else {
      EXPECT_TRUE(rig.sent.empty());
      EXPECT_EQ(fired, std::vector<std::string>{row.action});
    }
  }
}

TEST_F(PhoneToolbarOnViewTest, TheBarSitsFourteenPointsAboveSquareCornersCentredOnTheScreen) {
  PhoneShape square;
  square.corners = {0, 0, 0, 0};
  rig.view.setShape(square);
  const QRectF screen = rig.screen();
  // Makes sure the shape took effect, since the 14 points below are stated for a screen with
  // square corners.
  ASSERT_EQ(rig.view.screenCorners()[2], 0);
  // barRect() is relative to the toolbar, so adding the toolbar's position gives view coordinates,
  // the ones the screen rectangle is in. Half a point of tolerance leaves room for rounding to
  // whole widget positions.
  const QRectF bar = toolbar().barRect().translated(toolbar().pos());
  EXPECT_NEAR(bar.bottom(), screen.bottom() - 14, 0.5);
  EXPECT_NEAR(bar.center().x(), screen.center().x(), 0.5);

  // The notice grows the toolbar upward; the bar stays put.
  rig.model.control = false;
  // Both parts have to be read again: the toolbar's position moves up while the bar moves down
  // inside it, and only their sum stays the same.
  const QRectF moved = toolbar().barRect().translated(toolbar().pos());
  EXPECT_NEAR(moved.bottom(), bar.bottom(), 0.5);
  EXPECT_NEAR(moved.center().x(), bar.center().x(), 0.5);
}

TEST_F(PhoneToolbarOnViewTest, TheToolbarFadesWithAnEffectOnlyWhileItIsNotFullyShown) {
  livePicture();
  // A live picture alone does not bring the toolbar up; it takes the pointer as well.
  EXPECT_FALSE(shown());
  rig.view.setHover(true);
  EXPECT_TRUE(shown());
  EXPECT_NE(effect(), nullptr);  // fading in
  ASSERT_TRUE(waitForNoEffect());

  // Back within 0.5 s: no fade at all.
  rig.view.setHover(false);
  // Just short of the 0.5 s delay. The 2 s that pass after the pointer is back would let a hide
  // that was still pending run, so this also shows it was called off.
  advance(0.49);
  rig.view.setHover(true);
  advance(2);
  EXPECT_TRUE(shown());
  EXPECT_EQ(effect(), nullptr);

  // Away for longer: off after 0.5 s, fading out, hidden by 0.5 + 0.18 + 0.2 s.
  rig.view.setHover(false);
  // At 0.5 s exactly the fade has begun: the toolbar is still there, but already with its effect.
  advance(0.5);
  EXPECT_TRUE(shown());
  ASSERT_NE(effect(), nullptr);
  advance(0.18 + 0.2);
  EXPECT_FALSE(shown());

  // Coming back fades in again from nothing, and ends without the effect.
  rig.view.setHover(true);
  EXPECT_TRUE(shown());
  // The cast gives null for any other kind of effect, which the assertion catches before the
  // opacity is read.
  auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(effect());
  ASSERT_NE(opacity, nullptr);
  EXPECT_LT(opacity->opacity(), 1);
  ASSERT_TRUE(waitForNoEffect());
}

TEST_F(PhoneToolbarOnViewTest, EveryButtonIsInsideTheWindowOrInTheMenuOfAVisibleMoreButton) {
  // The window at its least width for phones of three shapes (its least side is 160, and the
  // phone's body fills it), and 250 and 400 points wide.
  auto windowOf = [](const PhoneShape& shape, double width) {
    const PhoneFrameLayout body(Rect{0, 0, 1000, 1000}, shape, 2);
    // The shape of the whole body, so the bezel counts on both sides of the screen in width and
    // height.
    const double ratio =
        (body.screen.width + 2 * body.bezel) / (body.screen.height + 2 * body.bezel);
    const double least = PhoneWindow::kMinimumSide;
    // Whichever side is shorter gets the least length: a ratio of 0.5 gives 160 × 320, and a ratio
    // of 2 gives 320 × 160.
    const QSizeF smallest =
        ratio <= 1 ? QSizeF(least, least / ratio) : QSizeF(least * ratio, least);
    // A wanted width scales both sides alike. Going from 160 to 250 is a factor of 1.5625, so a
    // height of 320 becomes 500.
    const double scale = width > 0 ? width / smallest.width() : 1;
    return (smallest * scale).toSize();
  };
  struct Case {
    const char* name;
    PhoneShape shape;
    double width;  // 0: the least
    bool overflows;
  };
  // A bar with all buttons at full spacing is 273 wide, yet the 250-point rows expect no overflow
  // and a bar inside the window. The bar therefore has to narrow itself before it moves buttons to
  // the menu.
  const Case cases[] = {
      {"tall, least", PhoneShape::fallback(0.45, false, false), 0, true},
      {"short, least", PhoneShape::fallback(0.9, false, false), 0, true},
      {"landscape, least", PhoneShape::fallback(2.2, false, false), 0, false},
      {"tall, 250", PhoneShape::fallback(0.45, false, false), 250, false},
      {"short, 250", PhoneShape::initial(), 250, false},
      {"tall, 400", PhoneShape::fallback(0.45, false, false), 400, false},
  };
  const PhoneToolbar::Button all[] = {PhoneToolbar::back, PhoneToolbar::home, PhoneToolbar::recents,
                                      PhoneToolbar::lock, PhoneToolbar::fit,  PhoneToolbar::pin,
                                      PhoneToolbar::stop, PhoneToolbar::close};
  // Parallel to all. The first four are phone keys, which send a message and have no action name;
  // the check on i < 4 below relies on that order.
  const char* actions[] = {"", "", "", "", "fit", "pin", "stop", "close"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.view.setShape(c.shape);
    rig.resize(windowOf(c.shape, c.width));
    livePicture();
    rig.view.setHover(true);
    // The view's own rectangle starts at 0, 0, so child positions can be compared with it
    // directly.
    const QRect window = rig.view.rect();
    PhoneToolbar& bar = toolbar();
    // toAlignedRect rounds outward, so even a bar that sticks out by a fraction of a point fails.
    EXPECT_TRUE(window.contains(bar.barRect().translated(bar.pos()).toAlignedRect()))
        << window.width() << " wide";
    int overflowing = 0;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      PhoneToolButton* button = bar.button(all[i]);
      rig.sent.clear();
      fired.clear();
      // A button is in exactly one place. In the bar, its menu entry must be invisible; otherwise
      // the menu entry has to be there and do the same work.
      if (bar.inBar(all[i])) {
        EXPECT_FALSE(button->isHidden());
        EXPECT_TRUE(window.contains(button->geometry().translated(bar.pos())));
        EXPECT_FALSE(bar.overflowAction(all[i])->isVisible());
        button->click();
      } else {
        ++overflowing;
        // Reached through the "…" button, which is in the window.
        PhoneToolButton* more = bar.moreButton();
        ASSERT_FALSE(more->isHidden());
        EXPECT_TRUE(window.contains(more->geometry().translated(bar.pos())));
        QAction* action = bar.overflowAction(all[i]);
        ASSERT_TRUE(action->isVisible());
        EXPECT_TRUE(bar.overflowMenu()->actions().contains(action));
        // Triggers the entry without opening the menu, which would need a window on screen.
        action->trigger();
      }
      // Counting the message is enough here, as the test of the keys checks which byte each one
      // sends.
      if (i < 4) {
        EXPECT_EQ(rig.sent.size(), 1u);
      } else {
        EXPECT_EQ(fired, std::vector<std::string>{actions[i]});
      }
    }
    EXPECT_EQ(overflowing > 0, c.overflows);
    if (!overflowing) {
      EXPECT_TRUE(bar.moreButton()->isHidden());
    }
  }
}

}  // namespace
}  // namespace tessaranth::ui
