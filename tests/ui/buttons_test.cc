/*
 * Renders the buttons and the switch into images and samples pixels to check their fill, edge,
 * glow, text colour and position, and drives them with synthetic mouse and key events to check
 * clicks, focus and accessibility. The usual path is that a RenderHost holds the widget at kAt,
 * enter() or a pointer helper puts it in a state, and renderWidget() gives the image to sample.
 * The state must be set before rendering. Sample points are logical, offset from kAt, and move
 * down by one where a pressed button has sunk.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "component_checks.h"
#include "support/ui/ui_render.h"
#include "ui/quiet_button.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::over;
using testing::pixelAt;
using testing::RenderHost;
using testing::renderWidget;
using testing::sameColour;
using testing::tintedWith;
using testing::withAlpha;

const QPoint kAt(20, 15);  // where each host puts its button

// Sends the event straight to the widget, so hover does not depend on where the real cursor is.
// The one point serves as local, window and global position.
void pointerEnters(QWidget* widget) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(widget, &enter);
}

void pointerLeaves(QWidget* widget) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget, &leave);
}

QPoint middleOf(const QWidget* widget) { return widget->rect().center(); }

// The most opaque pixel inside `area` (logical): the colour text is drawn in.
QColor textColour(const QImage& image, const QRectF& area) {
  const double ratio = image.devicePixelRatio();
  QColor best(0, 0, 0, 0);
  for (int y = static_cast<int>(area.top() * ratio); y < area.bottom() * ratio; ++y) {
    for (int x = static_cast<int>(area.left() * ratio); x < area.right() * ratio; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Glyph edges are blended and less opaque than the core of a stroke, so the highest alpha is
      // nearest to the pure text colour. The first of equal pixels is kept, and an empty area
      // gives transparent black.
      if (pixel.alpha() > best.alpha()) best = pixel;
    }
  }
  return best;
}

enum class State { rest, hovered, pressed, pressedHovered };

const char* name(State state) {
  switch (state) {
    case State::rest:
      return "rest";
    case State::hovered:
      return "hovered";
    case State::pressed:
      return "pressed";
    case State::pressedHovered:
      return "pressed-hovered";
  }
  return "";
}

// Brings a fresh button from rest into the state; nothing is undone, so each case needs its own
// button. The press is left without a release, so the button stays down while it is rendered.
void enter(VemButton* button, State state) {
  if (state == State::hovered || state == State::pressedHovered) pointerEnters(button);
  if (state == State::pressed || state == State::pressedHovered) {
    QTest::mousePress(button, Qt::LeftButton, {}, middleOf(button));
  }
}

struct LookCase {
  VemButton::Kind kind;
  State state;
  QColor fill;
  QColor edge;  // the edge line alone, drawn over the fill
};

TEST(ButtonsTest, FillAndEdgeFollowTheKindAndTheState) {
  const QColor red = Vem::red();
  const QColor white(Qt::white);
  using Kind = VemButton::Kind;
  // Press and hover act apart, so each is tried with and without the other. A neutral press raises
  // the fill to 0.13 whether hovered or not, while the edge goes from 0.08 to 0.16 only with
  // hover. The destructive rows follow the same pattern in red.
  const LookCase cases[] = {
      {Kind::neutral, State::rest, withAlpha(white, 0.06), withAlpha(white, 0.08)},
      {Kind::neutral, State::hovered, withAlpha(white, 0.10), withAlpha(white, 0.16)},
      {Kind::neutral, State::pressed, withAlpha(white, 0.13), withAlpha(white, 0.08)},
      {Kind::neutral, State::pressedHovered, withAlpha(white, 0.13), withAlpha(white, 0.16)},
      {Kind::destructive, State::rest, withAlpha(red, 0.13), withAlpha(red, 0.55)},
      {Kind::destructive, State::hovered, withAlpha(red, 0.19), withAlpha(red, 0.8)},
      {Kind::destructive, State::pressed, withAlpha(red, 0.26), withAlpha(red, 0.55)},
      {Kind::destructive, State::pressedHovered, withAlpha(red, 0.26), withAlpha(red, 0.8)},
  };
  for (const LookCase& c : cases) {
    const std::string label =
        std::string(c.kind == Kind::neutral ? "neutral-" : "destructive-") + name(c.state);
    SCOPED_TRACE(label);
    RenderHost host(QSize(140, 60));
    auto* button = host.place(new VemButton(QStringLiteral("Remove"), c.kind), kAt);
    enter(button, c.state);
    const bool pressed = c.state == State::pressed || c.state == State::pressedHovered;
    // A pressed button is painted one point lower, so the sample points move with it: a point 0.25
    // below the origin is at y 15.25 at rest and 16.25 when pressed.
    const QPointF origin = QPointF(kAt) + QPointF(0, pressed ? 1 : 0);
    const QImage image = renderWidget(host);
    // Inside the capsule's rounded end, beside the label.
    EXPECT_TRUE(sameColour(pixelAt(image, origin + QPointF(7, button->height() / 2.0)), c.fill));
    // The top edge's line, 1 high, over the fill.
    EXPECT_TRUE(sameColour(pixelAt(image, origin + QPointF(button->width() / 2.0, 0.25)),
                           over(c.edge, c.fill)));
    // The line is 1 high, so 1.25 down lies just below it and shows the fill alone; a thicker line
    // would change the alpha here.
    EXPECT_EQ(pixelAt(image, origin + QPointF(button->width() / 2.0, 1.25)).alpha(),
              c.fill.alpha());
    // No glow for buttons that are not primary.
    EXPECT_EQ(pixelAt(image, origin + QPointF(button->width() / 2.0, button->height() + 1)).alpha(),
              0);
    keepImageOnFailure(image, "button-" + label);
  }
}

TEST(ButtonsTest, LabelTakesTheAccentOfTintedButtons) {
  struct Case {
    VemButton::Kind kind;
    QColor text;
  };
  const Case cases[] = {
      {VemButton::Kind::neutral, Vem::ink()},
      {VemButton::Kind::primary, Vem::amber()},
      {VemButton::Kind::destructive, Vem::red()},
      {VemButton::Kind::primaryDestructive, Vem::red()},
  };
  for (const Case& c : cases) {
    RenderHost host(QSize(140, 60));
    auto* button = host.place(new VemButton(QStringLiteral("Done"), c.kind), kAt);
    const QImage image = renderWidget(host);
    // Insets of 14 at the sides and 7 above and below keep the edge line out of the search, so
    // that only fill and text compete for the highest alpha.
    const QRectF label(kAt.x() + 14, kAt.y() + 7, button->width() - 28, button->height() - 14);
    EXPECT_TRUE(sameColour(textColour(image, label), c.text)) << static_cast<int>(c.kind);
  }
}

TEST(ButtonsTest, PrimaryButtonsGlowInTheirAccentStrongerWhenHoveredAndPressed) {
  struct Case {
    VemButton::Kind kind;
    QColor accent;
  };
  for (const Case& c : {Case{VemButton::Kind::primary, Vem::amber()},
                        Case{VemButton::Kind::primaryDestructive, Vem::red()}}) {
    // Starts at 0, so the resting button must already glow, and each later state must be strictly
    // stronger than the one before. It starts again for each kind.
    int previous = 0;
    for (State state : {State::rest, State::hovered, State::pressedHovered}) {
      SCOPED_TRACE(name(state));
      RenderHost host(QSize(140, 70));
      auto* button = host.place(new VemButton(QStringLiteral("Done"), c.kind), kAt);
      enter(button, state);
      // The pressed button has sunk by one point, so the sample goes down with it and stays 1
      // beyond the bottom edge, the same distance in each state.
      const double below = state == State::pressedHovered ? 1 : 0;
      const QImage image = renderWidget(host);
      // Just outside the capsule's bottom edge, beyond the widget's own rectangle.
      const QColor glow = pixelAt(
          image, QPointF(kAt) + QPointF(button->width() / 2.0, button->height() + below + 1));
      EXPECT_GT(glow.alpha(), previous);
      EXPECT_NEAR(glow.red(), c.accent.red(), 40);
      EXPECT_NEAR(glow.green(), c.accent.green(), 40);
      previous = glow.alpha();
      keepImageOnFailure(image, std::string("glow-") + name(state));
    }
  }
}

TEST(ButtonsTest, PressingSinksTheButtonByOnePoint) {
  RenderHost host(QSize(140, 60));
  auto* button = host.place(new VemButton(QStringLiteral("Cancel")), kAt);
  // Finds the first row, in physical pixels, with anything painted in the column through the
  // button's middle, or -1 for an empty column. The middle is used because the rounded ends start
  // lower.
  const auto topRow = [&](const QImage& image) {
    const int x = static_cast<int>((kAt.x() + button->width() / 2.0) * image.devicePixelRatio());
    for (int y = 0; y < image.height(); ++y) {
      if (qAlpha(image.pixel(x, y)) != 0) return y;
    }
    return -1;
  };
  const int resting = topRow(renderWidget(host));
  QTest::mousePress(button, Qt::LeftButton, {}, middleOf(button));
  EXPECT_EQ(topRow(renderWidget(host)), resting + 2);  // one point at ratio 2
  QTest::mouseRelease(button, Qt::LeftButton, {}, middleOf(button));
  EXPECT_EQ(topRow(renderWidget(host)), resting);
}

TEST(ButtonsTest, OnlyClicksInsideTheCapsuleTrigger) {
  VemButton button(QStringLiteral("Disconnect"));
  button.resize(button.sizeHint());
  const int w = button.width();
  const int h = button.height();
  struct Case {
    std::string name;
    QPoint point;
    int clicks;
  };
  // The ends are half circles, so a corner of the widget's rectangle is outside the shape. With a
  // height of 28, say, the radius is 14 and (1, 1) is about 18.4 from the end's centre at (14,
  // 14), while (3, 14) is 11 away and counts.
  const Case cases[] = {
      {"top-left corner", {1, 1}, 0}, {"bottom-right corner", {w - 2, h - 2}, 0},
      {"rounded end", {3, h / 2}, 1}, {"beside the label", {8, h / 2}, 1},
      {"top middle", {w / 2, 1}, 1},
  };
  for (const Case& c : cases) {
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, c.point);
    EXPECT_EQ(clicked.count(), c.clicks) << c.name;
  }
}

TEST(ButtonsTest, DisabledButtonNeverHoversDimsAndDoesNotGlow) {
  RenderHost host(QSize(140, 70));
  auto* button = host.place(new VemButton(QStringLiteral("Done"), VemButton::Kind::primary), kAt);
  const QPointF inEnd = QPointF(kAt) + QPointF(7, button->height() / 2.0);
  // Taken before the button is disabled, as the reference for the loss of saturation below.
  const QColor enabledFill = pixelAt(renderWidget(host), inEnd);

  button->setEnabled(false);
  pointerEnters(button);
  EXPECT_FALSE(button->isHovered());
  const QImage image = renderWidget(host);
  // At rest the alpha is 0.13 × 0.38 = 0.049, about 12.6 of 255. The hover fill would give 0.19 ×
  // 0.38 = 0.072, about 18.4, well outside the tolerance of 2 steps, so this also shows that the
  // hover was ignored.
  const QColor fill = pixelAt(image, inEnd);
  // The resting fill (amber at 0.13, not the hover 0.19) seen at 0.38, greyed.
  EXPECT_NEAR(fill.alphaF(), 0.13 * 0.38, 2.0 / 255);
  EXPECT_LT(fill.hsvSaturationF(), 0.5 * enabledFill.hsvSaturationF());
  EXPECT_EQ(
      pixelAt(image, QPointF(kAt) + QPointF(button->width() / 2.0, button->height() + 1)).alpha(),
      0);
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton, {}, middleOf(button));
  EXPECT_EQ(clicked.count(), 0);
  keepImageOnFailure(image, "button-disabled");

  // A button disabled under the pointer keeps its hover look until the pointer leaves.
  button->setEnabled(true);
  // The pointer must enter while the button is still enabled; entering a disabled one is ignored,
  // as checked above.
  pointerEnters(button);
  button->setEnabled(false);
  EXPECT_TRUE(button->isHovered());
  pointerLeaves(button);
  EXPECT_FALSE(button->isHovered());
}

TEST(ButtonsTest, ButtonsTakeTabFocusShowTheRingAndAnswerKeys) {
  RenderHost host(QSize(240, 60));
  auto* first = host.place(new VemButton(QStringLiteral("Save & quit")), kAt);
  auto* second = host.place(new VemButton(QStringLiteral("Done"), VemButton::Kind::primary),
                            kAt + QPoint(first->width() + 20, 0));
  host.show();
  host.activateWindow();
  // Keyboard focus is given only in an active window, so the hasFocus() checks below depend on
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));

  EXPECT_TRUE(first->focusPolicy() & Qt::TabFocus);
  first->clearFocus();  // activation focuses the first button of the chain
  second->clearFocus();
  // Rendered with focus on neither button, so the later comparison shows that the amber comes from
  // focus and not from the button itself.
  const QImage unfocused = renderWidget(host);
  first->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(first->hasFocus());
  const QImage focused = renderWidget(host);
  // The amber ring lies just inside the capsule's top edge, where the edge is white otherwise.
  const QPointF ring = QPointF(kAt) + QPointF(first->width() / 2.0, 1.25);
  EXPECT_TRUE(tintedWith(pixelAt(focused, ring), Vem::amber()));
  EXPECT_FALSE(tintedWith(pixelAt(unfocused, ring), Vem::amber()));
  keepImageOnFailure(focused, "button-focused");

  QTest::keyClick(&host, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());

  QSignalSpy clicked(second, &QAbstractButton::clicked);
  QTest::keyClick(second, Qt::Key_Space);
  EXPECT_EQ(clicked.count(), 1);
  QTest::keyClick(second, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 1);  // not the default button
  second->setDefault(true);
  // Return and Enter are separate keys in Qt and each must click: the 1 from Space plus these 2
  // makes 3.
  QTest::keyClick(second, Qt::Key_Return);
  QTest::keyClick(second, Qt::Key_Enter);
  EXPECT_EQ(clicked.count(), 3);

  // The label names the button, and its '&' is a character, not a shortcut.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(first);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Save & quit"));
  QSignalSpy firstClicked(first, &QAbstractButton::clicked);
  QTest::keyClick(&host, Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(firstClicked.count(), 0);
}

TEST(ButtonsTest, SwitchFlipsOncePerClickEvenWhileSliding) {
  RenderHost host(QSize(80, 40));
  auto* toggle = host.place(new VemToggle(QStringLiteral("Launch at login")), kAt);
  EXPECT_EQ(toggle->size(), QSize(40, 22));
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QSignalSpy toggled(toggle, &QAbstractButton::toggled);

  QTest::mouseClick(toggle, Qt::LeftButton, {}, middleOf(toggle));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_LT(toggle->knobPosition(), 1.0);  // sliding, not jumped
  // This click lands while the knob is still on its way. It flips the checked state, whatever the
  // knob's position, so the value goes back to off.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, middleOf(toggle));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(toggled.count(), 2);
  // The knob gets to its end through the event loop, so the test lets that run until the slide is
  // over.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->knobPosition() == 0.0; }));

  // Outside the track's rounded end nothing happens.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(toggled.count(), 2);
  // Space flips it too.
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(toggled.count(), 3);
}

TEST(ButtonsTest, SwitchShowsItsValueAndReportsIt) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    RenderHost host(QSize(80, 40));
    auto* toggle = host.place(new VemToggle(QStringLiteral("Launch at login")), kAt);
    toggle->setChecked(on);
    EXPECT_EQ(toggle->knobPosition(), on ? 1.0 : 0.0);  // the caller's value moves it at once
    const QImage image = renderWidget(host);
    // Knob centres: 4 + 6 from the leading end when off, 40 − 4 − 6 when on; 11 down.
    const QPointF leading = QPointF(kAt) + QPointF(10, 11);
    const QPointF trailing = QPointF(kAt) + QPointF(30, 11);
    EXPECT_TRUE(
        sameColour(pixelAt(image, on ? trailing : leading), on ? Vem::amber() : Vem::ink3()));
    // The end without the knob: leading when on, trailing when off. A limit of 120 of 255 means
    // less than half opaque.
    const QColor track = pixelAt(image, on ? leading : trailing);
    EXPECT_LT(track.alpha(), 120);  // the other end shows the translucent track
    keepImageOnFailure(image, on ? "switch-on" : "switch-off");

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Launch at login"));
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_EQ(static_cast<bool>(accessible->state().checked), on);
    EXPECT_TRUE(toggle->focusPolicy() & Qt::TabFocus);
  }
}

TEST(ButtonsTest, QuietButtonLightsUnderThePointerAndWhenPressed) {
  struct Case {
    std::string name;
    bool enabled;
    bool hovered;
    bool pressed;
    double fill;
    QColor text;
  };
  // The fill follows the press first and then the hover, 0.1 over 0.06, while the text brightens
  // with hover alone: pressed without hover keeps ink2. A disabled quiet button does light up
  // under the pointer, unlike VemButton.
  const Case cases[] = {
      {"rest", true, false, false, 0.0, Vem::ink2()},
      {"hovered", true, true, false, 0.06, Vem::ink()},
      {"pressed-hovered", true, true, true, 0.1, Vem::ink()},
      {"pressed", true, false, true, 0.1, Vem::ink2()},
      {"disabled-hovered", false, true, false, 0.06, Vem::ink()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost host(QSize(140, 60));
    auto* button = host.place(new QuietButton(QStringLiteral("Forget")), kAt);
    // Disabled before the pointer enters, so the lit look comes from a new hover and not from one
    // kept from before.
    button->setEnabled(c.enabled);
    if (c.hovered) pointerEnters(button);
    if (c.pressed) QTest::mousePress(button, Qt::LeftButton, {}, middleOf(button));
    const QImage image = renderWidget(host);
    EXPECT_TRUE(sameColour(pixelAt(image, QPointF(kAt) + QPointF(5, button->height() / 2.0)),
                           withAlpha(Qt::white, c.fill)));
    const QRectF label(kAt.x() + 10, kAt.y() + 6, button->width() - 20, button->height() - 12);
    EXPECT_TRUE(sameColour(textColour(image, label), c.text));
    keepImageOnFailure(image, "quiet-" + c.name);
  }
  QuietButton button(QStringLiteral("Forget"));
  button.resize(button.sizeHint());
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, button.height() / 2));
  EXPECT_EQ(clicked.count(), 1);  // the padding counts, the corner outside the capsule does not
}

}  // namespace
}  // namespace tessaranth::ui
