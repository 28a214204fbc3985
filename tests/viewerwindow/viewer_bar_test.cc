/*
 * Checks the viewer window's two bars by feeding them Shown values and reading back texts,
 * colours, tooltips, menus and rendered pixels. Leading-bar tests fill a Shown, pass it to
 * setState and inspect the child views; trailing-bar tests go through TrailingRig, whose callbacks
 * append strings to a list that is compared after clicks and menu triggers. Many loops keep one
 * bar for a whole table, so setState also has to replace what the previous row left. Rendering
 * tests draw at two pixels per point but sample in widget coordinates.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "bar_menu.h"
#include "support/ui/ui_render.h"
#include "ui/elided_label.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewerwindow/viewer_bar_leading.h"
#include "viewerwindow/viewer_bar_texts.h"
#include "viewerwindow/viewer_bar_trailing.h"
#include "viewerwindow/viewer_tool_button.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::pixelAt;
using testing::renderWidget;

ViewerLinkState online(bool relayed = false) {
  return ViewerLinkState::online(relayed, relayed ? "relay" : "192.168.1.20:52701");
}

std::string text(const QString& value) { return value.toStdString(); }

TEST(ViewerBarTest, PathTextAndColourFollowTheLinkAndTheRoundTrip) {
  struct Case {
    ViewerLinkState state;
    bool relayed;
    double rttMs;
    std::string path;
    QColor color;
  };
  const std::vector<Case> cases = {
      {online(), false, 0, "Direct", Vem::green()},
      {online(), false, 3.24, "Direct · 3.2 ms", Vem::green()},
      {online(), false, 9.96, "Direct · 10.0 ms", Vem::green()},
      {online(), false, 10.5, "Direct · 11 ms", Vem::green()},
      {online(), false, 48.6, "Direct · 49 ms", Vem::green()},
      {online(true), true, 0, "Relay", Vem::teal()},
      {online(true), true, 3.24, "Relay · 3.2 ms", Vem::teal()},
      {online(true), true, 48.6, "Relay · 49 ms", Vem::teal()},
      // A round trip the link could not measure says nothing rather than "nan ms".
      {online(), false, std::numeric_limits<double>::quiet_NaN(), "Direct", Vem::green()},
      {online(), false, std::numeric_limits<double>::infinity(), "Direct", Vem::green()},
      {ViewerLinkState::connecting(), false, 12, "Connecting", Vem::amber()},
      {ViewerLinkState::relinking("Reconnecting…"), false, 12, "Reconnecting", Vem::amber()},
      {ViewerLinkState::failed("No route", false), false, 12, "Not linked", Vem::red()},
      {ViewerLinkState::ended("Closed"), false, 12, "Disconnected", Vem::red()},
  };
  ViewerBarLeading bar;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ViewerBarLeading::Shown shown;
    shown.name = "Studio";
    shown.state = c.state;
    shown.relayed = c.relayed;
    shown.rttMs = c.rttMs;
    bar.setState(shown);
    EXPECT_EQ(text(bar.path().text()), c.path);
    EXPECT_EQ(bar.path().color(), c.color);
    // The legend style shows it in capitals.
    EXPECT_EQ(Legend::shown(bar.path().text()), QString::fromStdString(c.path).toUpper());
  }
}

// Quiet changes three things on an online link: the path swaps its round trip for "quiet" and
// turns amber, the light goes out, and the tooltip explains why. On a relinking link the flag
// changes none of them.
TEST(ViewerBarTest, AQuietLinkDimsTheLightAndSaysSoInPlaceOfTheRoundTrip) {
  struct Case {
    ViewerLinkState state;
    bool relayed;
    bool quiet;
    std::string path;
    QColor pathColor;
    bool lit;
  };
  const std::vector<Case> cases = {
      {online(), false, true, "Direct · quiet", Vem::amber(), false},
      {online(true), true, true, "Relay · quiet", Vem::amber(), false},
      {online(), false, false, "Direct · 12 ms", Vem::green(), true},
      // Only a link that still counts as up can be quiet.
      {ViewerLinkState::relinking("Reconnecting…"), false, true, "Reconnecting", Vem::amber(),
       true},
  };
  ViewerBarLeading bar;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ViewerBarLeading::Shown shown;
    shown.name = "Studio";
    shown.state = c.state;
    shown.relayed = c.relayed;
    shown.rttMs = 12;
    shown.quiet = c.quiet;
    bar.setState(shown);
    EXPECT_EQ(text(bar.path().text()), c.path);
    EXPECT_EQ(bar.path().color(), c.pathColor);
    EXPECT_EQ(bar.light().isLit(), c.lit);
    // The light keeps the colour of its state even when it is out. The expected value comes from
    // the bar's own lightColor; the next test pins the actual colours.
    EXPECT_EQ(bar.light().color(), ViewerBarLeading::lightColor(c.state));
    const bool explained =
        bar.path().toolTip().contains(QStringLiteral("Nothing has come from Studio for 2 seconds"));
    EXPECT_EQ(explained, !c.lit);
  }
}

// The light reports the state alone: a relayed link is green here, though its path text is teal.
// With quiet left at its default the light is lit in each state, red included.
TEST(ViewerBarTest, TheLinkLightIsGreenOnlineAmberOnTheWayAndRedWhenGone) {
  const std::vector<std::pair<ViewerLinkState, QColor>> cases = {
      {online(), Vem::green()},
      {online(true), Vem::green()},
      {ViewerLinkState::connecting(), Vem::amber()},
      {ViewerLinkState::relinking("Reconnecting…"), Vem::amber()},
      {ViewerLinkState::failed("No route", true), Vem::red()},
      {ViewerLinkState::ended("Closed"), Vem::red()},
  };
  ViewerBarLeading bar;
  for (const auto& [state, color] : cases) {
    ViewerBarLeading::Shown shown;
    shown.state = state;
    bar.setState(shown);
    EXPECT_EQ(bar.light().color(), color);
    EXPECT_TRUE(bar.light().isLit());
    EXPECT_EQ(bar.light().diameter(), 7);
  }
}

// How many pixels of the render are close to `color`.
int pixelsNear(const QImage& image, const QColor& color) {
  // Alpha above 200 drops the soft edges of glyphs and shapes, and each channel may differ by at
  // most 23. Counting matches suits text, where the exact place of a stroke depends on the font.
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = QColor::fromRgba(image.pixel(x, y));
      if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 24 &&
          std::abs(c.green() - color.green()) < 24 && std::abs(c.blue() - color.blue()) < 24) {
        ++count;
      }
    }
  }
  return count;
}

// Renders the bar from the same Shown, first relayed and then failed. The light is green in the
// first image, so the teal there comes from the route text. shown.relayed stays true for the
// second, so the absence of teal shows that the state outranks the flag.
TEST(ViewerBarTest, TheLeadingBarRendersItsLightAndRouteInTheirColours) {
  ViewerBarLeading bar;
  ViewerBarLeading::Shown shown;
  shown.name = "Studio";
  shown.state = online(true);
  shown.relayed = true;
  shown.rttMs = 48.6;
  bar.setState(shown);
  bar.adjustSize();
  const QImage relayed = renderWidget(bar);
  // QRectF gives the true centre: a box 7 wide has it at 3.5, where QRect::center would give 3.
  // The point serves both renders, so the light must not move when the route text changes.
  const QPointF light = QRectF(bar.light().geometry()).center();
  EXPECT_EQ(pixelAt(relayed, light).rgb(), Vem::green().rgb());
  EXPECT_GT(pixelsNear(relayed, Vem::teal()), 20);
  keepImageOnFailure(relayed, "viewer-leading-relayed");

  shown.state = ViewerLinkState::failed("No route", false);
  bar.setState(shown);
  const QImage failed = renderWidget(bar);
  EXPECT_EQ(pixelAt(failed, light).rgb(), Vem::red().rgb());
  EXPECT_EQ(pixelsNear(failed, Vem::teal()), 0);
  EXPECT_GT(pixelsNear(failed, Vem::red()), 20);
  keepImageOnFailure(failed, "viewer-leading-failed");
}

TEST(ViewerBarTest, TheReadoutShowsOnlyWhileOnlineWithAPictureSize) {
  ViewerBarLeading::Shown shown;
  shown.name = "Studio";
  shown.fps = 60;
  shown.latencyMs = 18;
  shown.p95Ms = 31;
  shown.width = 1920;
  shown.height = 1080;
  shown.codec = "H.264";
  struct Case {
    ViewerLinkState state;
    std::int64_t width;
    bool shows;
  };
  const std::vector<Case> cases = {
      {online(), 1920, true},
      {online(), 0, false},
      {ViewerLinkState::connecting(), 1920, false},
      {ViewerLinkState::relinking("Reconnecting…"), 1920, false},
      {ViewerLinkState::ended("Closed"), 1920, false},
  };
  ViewerBarLeading bar;
  for (const Case& c : cases) {
    shown.state = c.state;
    shown.width = c.width;
    bar.setState(shown);
    // The bar itself is not shown, so isVisible would be false for its children. isHidden reads
    // the readout's own state, whatever the parent's is.
    EXPECT_EQ(!bar.readout().isHidden(), c.shows);
    // The route line shows whatever the readout does.
    EXPECT_FALSE(bar.path().text().isEmpty());
  }
  shown.state = online();
  shown.width = 1920;
  bar.setState(shown);
  EXPECT_EQ(text(bar.readout().text()), "60 FPS · 18 MS · 1920×1080");
  EXPECT_EQ(bar.readout().color(), Vem::ink3());
  EXPECT_EQ(text(bar.readout().toolTip()),
            "Frames per second · the other Mac's capture to decoded here (p95 31 ms) · picture "
            "size, H.264");
  // The tooltip above says "Mac" because system was left at its default; a Linux host gets the
  // neutral "computer".
  shown.system = HostSystem::gnome();
  bar.setState(shown);
  EXPECT_EQ(text(bar.readout().toolTip()),
            "Frames per second · the other computer's capture to decoded here (p95 31 ms) · "
            "picture size, H.264");
}

// The line break becomes a space, which keeps the name on one line, and the tags stay literal
// characters because the label's format is plain text.
TEST(ViewerBarTest, TheNameIsOneElidedLineInInterTight) {
  ViewerBarLeading bar;
  ViewerBarLeading::Shown shown;
  shown.name = "Studio\nsecond line <b>bold</b>";
  bar.setState(shown);
  EXPECT_EQ(text(bar.name().fullText()), "Studio second line <b>bold</b>");
  EXPECT_EQ(bar.name().textFormat(), Qt::PlainText);
  // QFontInfo reports the font that Qt resolved, not the one requested, so a fallback font fails
  // here.
  EXPECT_EQ(QFontInfo(bar.name().font()).family(), "Inter Tight");
  bar.name().resize(40, bar.name().height());
  EXPECT_TRUE(bar.name().isElided());
}

// A trailing bar on its own, recording what it asks of the session and the window.
struct TrailingRig {
  // Declared before bar because bar's callbacks write to it: members are built in this order and
  // destroyed in reverse, so the list outlives the bar.
  std::vector<std::string> calls;
  // The first braces hold the session's callbacks (mode, sound, shortcuts, host action), the
  // second the window's (full screen, disconnect, lock). They are told apart by position alone,
  // and each captures this, so a rig must not be copied or moved.
  ViewerBarTrailing bar{
      {[this](DisplayMode mode) { calls.push_back("mode " + std::string(rawValue(mode))); },
       [this](bool on) { calls.push_back(on ? "audio on" : "audio off"); },
       [this](bool on) { calls.push_back(on ? "shortcuts on" : "shortcuts off"); },
       [this](InputAction action) {
         // The action is recorded as its enumerator's number, so an expected string such as
         // "action 6" changes if InputAction is reordered.
         calls.push_back("action " + std::to_string(static_cast<int>(action)));
       }},
      {[this] { calls.push_back("full screen"); }, [this] { calls.push_back("disconnect"); },
       [this] { calls.push_back("lock"); }}};

  // Starts from a fresh Shown, so audio, shortcuts and capturing fall back to their defaults at
  // each call. A test that needs them fills its own Shown and calls bar.setState.
  void show(HostSystem system, ViewerLinkState state, DisplayMode mode = DisplayMode::mirror) {
    ViewerBarTrailing::Shown shown;
    shown.name = "Studio";
    shown.system = std::move(system);
    shown.state = std::move(state);
    shown.displayMode = mode;
    bar.setState(shown);
  }
  std::vector<std::string> titles(QMenu& menu) const {
    std::vector<std::string> out;
    for (QAction* item : menu.actions())
      out.push_back(item->isSeparator() ? "--" : item->text().toStdString());
    return out;
  }
  QAction* item(QMenu& menu, const QString& title) const { return testing::menuItem(menu, title); }
};

// The host's system decides which tools exist, not just which are enabled: for both Linux desktops
// the display menu and sound accessors return null. The two desktops share an icon and differ in
// wording, such as "Activities" against "Overview".
TEST(ViewerBarTest, TheTrailingBarFollowsTheHostsSystem) {
  struct Case {
    std::string label;
    HostSystem system;
    bool displayMenu;
    bool sound;
    ViewerSymbol actionsIcon;
    std::vector<std::string> items;
    std::string help;
  };
  const std::vector<Case> cases = {
      {"mac",
       HostSystem::mac(),
       true,
       true,
       ViewerSymbol::command,
       {"Mission Control", "App windows", "Desktop", "Space to the left", "Space to the right",
        "--", "Apps", "Spotlight", "Notification Center", "Control Center", "--", "Lock Screen…"},
       "The other Mac's system gestures, as buttons (multi-finger swipes stay this computer's)"},
      {"gnome",
       HostSystem::gnome(),
       false,
       false,
       ViewerSymbol::squareGrid2x2,
       {"Activities", "Hide window", "Workspace to the left", "Workspace to the right", "--",
        "Show Apps", "Search", "Notifications"},
       "Studio's Activities, workspaces and more, as buttons"},
      {"kde",
       HostSystem::from("linux", "KDE"),
       false,
       false,
       ViewerSymbol::squareGrid2x2,
       {"Overview", "Hide window", "Workspace to the left", "Workspace to the right", "--", "Apps",
        "Search", "Notifications"},
       "Studio's overview, workspaces and more, as buttons"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrailingRig rig;
    rig.show(c.system, online());
    EXPECT_EQ(rig.bar.displayMenuButton() != nullptr, c.displayMenu);
    EXPECT_EQ(rig.bar.soundTool() != nullptr, c.sound);
    EXPECT_EQ(rig.bar.actionsMenuButton().symbol(), c.actionsIcon);
    EXPECT_EQ(rig.titles(rig.bar.actionsMenu()), c.items);
    EXPECT_EQ(text(rig.bar.actionsMenuButton().help()), c.help);
    EXPECT_EQ(rig.bar.actionsMenuButton().popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(text(rig.bar.fullScreenTool().help()), "Full screen");
    EXPECT_EQ(text(rig.bar.disconnectButton().label()), "Disconnect");
    EXPECT_TRUE(rig.bar.disconnectButton().isDestructive());
    EXPECT_FALSE(rig.bar.disconnectButton().isPrimary());
  }
  // A Mac host that becomes a Linux host (its host information arrives) loses the Mac's tools.
  TrailingRig rig;
  rig.show(HostSystem::mac(), online());
  rig.show(HostSystem::gnome(), online());
  EXPECT_EQ(rig.bar.displayMenuButton(), nullptr);
  EXPECT_EQ(rig.bar.soundTool(), nullptr);
  EXPECT_EQ(rig.item(rig.bar.actionsMenu(), "Lock Screen…"), nullptr);
}

// The lock entry goes to the window's callback and not through the host-action one, and it stays
// enabled in each state tested. Bringing the same rig online then has to enable the other entries
// again.
TEST(ViewerBarTest, HostActionsAreDisabledUnlessOnlineButLockingNeverIs) {
  for (const ViewerLinkState& state :
       {ViewerLinkState::connecting(), ViewerLinkState::relinking("Reconnecting…"),
        ViewerLinkState::failed("No route", false), ViewerLinkState::ended("Closed")}) {
    TrailingRig rig;
    rig.show(HostSystem::mac(), state);
    for (QAction* item : rig.bar.actionsMenu().actions()) {
      if (item->isSeparator()) continue;
      EXPECT_EQ(item->isEnabled(), item->text() == "Lock Screen…") << text(item->text());
    }
    rig.show(HostSystem::mac(), online());
    for (QAction* item : rig.bar.actionsMenu().actions()) EXPECT_TRUE(item->isEnabled());
  }
}

// Fires each callback of the rig once and compares the whole list, so a missing, doubled or
// misordered call fails. Sound and shortcuts start off, which is why the first clicks ask for on.
TEST(ViewerBarTest, MenusAndToolsActOnTheSessionAndTheWindow) {
  TrailingRig rig;
  rig.show(HostSystem::mac(), online());
  rig.item(rig.bar.displayMenu(), "Extra screen")->trigger();
  rig.item(rig.bar.actionsMenu(), "Spotlight")->trigger();
  rig.item(rig.bar.actionsMenu(), "Lock Screen…")->trigger();
  QTest::mouseClick(rig.bar.soundTool(), Qt::LeftButton);
  QTest::mouseClick(&rig.bar.keyboardTool(), Qt::LeftButton);
  QTest::mouseClick(&rig.bar.fullScreenTool(), Qt::LeftButton);
  QTest::mouseClick(&rig.bar.disconnectButton(), Qt::LeftButton, {},
                    rig.bar.disconnectButton().rect().center());
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"mode extend", "action 6", "lock", "audio on",
                                                 "shortcuts on", "full screen", "disconnect"}));
  // The tools switch from what they show: on goes off.
  ViewerBarTrailing::Shown shown = rig.bar.shown();
  shown.audio = true;
  shown.shortcuts = true;
  rig.bar.setState(shown);
  rig.calls.clear();
  QTest::mouseClick(rig.bar.soundTool(), Qt::LeftButton);
  QTest::mouseClick(&rig.bar.keyboardTool(), Qt::LeftButton);
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"audio off", "shortcuts off"}));
}

// The current mode is marked by an icon on its entry, and the others must have none. One rig runs
// through the three modes, so the mark has to move.
TEST(ViewerBarTest, TheCheckMarkAndTheDisplayHelpFollowTheMode) {
  TrailingRig rig;
  const std::vector<std::pair<DisplayMode, std::string>> modes = {
      {DisplayMode::mirror, "Mirror"},
      {DisplayMode::fit, "Match this window"},
      {DisplayMode::extend, "Extra screen"}};
  for (const auto& [mode, title] : modes) {
    rig.show(HostSystem::mac(), online(), mode);
    for (QAction* item : rig.bar.displayMenu().actions())
      EXPECT_EQ(!item->icon().isNull(), text(item->text()) == title) << text(item->text());
    EXPECT_EQ(text(rig.bar.displayMenuButton()->help()), "Display: " + title);
  }
  EXPECT_EQ(text(rig.item(rig.bar.displayMenu(), "Match this window")->toolTip()),
            "Its desktop takes this window's shape (rearranges its windows)");
}

// Lit needs both flags. Shortcuts without capturing is dim, and its help tells how to resume;
// capturing without shortcuts looks plain.
TEST(ViewerBarTest, TheKeyboardToolIsLitDimOrPlainWithItsHelp) {
  struct Case {
    bool shortcuts;
    bool capturing;
    bool lit;
    bool dim;
    std::string help;
  };
  const std::vector<Case> cases = {
      {false, false, false, false,
       "Send system shortcuts (Super+Tab, Super+Space, Ctrl+↑…) to Studio while this window is in "
       "front"},
      {false, true, false, false,
       "Send system shortcuts (Super+Tab, Super+Space, Ctrl+↑…) to Studio while this window is in "
       "front"},
      {true, true, true, false, "System shortcuts go to Studio. Ctrl+Alt+Super gives them back"},
      {true, false, false, true, "Send system shortcuts: on (click the picture to resume)"},
  };
  TrailingRig rig;
  for (const Case& c : cases) {
    ViewerBarTrailing::Shown shown;
    shown.name = "Studio";
    shown.state = online();
    shown.shortcuts = c.shortcuts;
    shown.capturing = c.capturing;
    rig.bar.setState(shown);
    ViewerToolButton& tool = rig.bar.keyboardTool();
    EXPECT_EQ(tool.isLit(), c.lit);
    EXPECT_EQ(tool.isDim(), c.dim);
    EXPECT_EQ(text(tool.help()), c.help);
    EXPECT_EQ(text(tool.toolTip()), c.help);
  }
}

// Builds a tool on its own with an empty action and samples two points. Lit means full amber over
// a faint amber circle, dim means half-transparent amber without the circle, and plain is ink2
// without it.
TEST(ViewerBarTest, ToolsDrawLitDimAndPlainLooks) {
  // Inside the lit circle but clear of the symbol; and the symbol's centre line.
  const QPointF circle(4, 12);
  // The circle point is 10 left of the tool's centre (14, 12), beyond the symbol, which reaches
  // from 7.75 to 20.25.
  struct Case {
    bool lit;
    bool dim;
    bool circleShows;
    QColor symbol;
  };
  const std::vector<Case> cases = {
      {true, false, true, Vem::amber()},
      {false, true, false, withAlpha(Vem::amber(), 0.5)},
      {false, false, false, Vem::ink2()},
  };
  for (const Case& c : cases) {
    ViewerToolButton tool(ViewerSymbol::checkmark, QStringLiteral("Test"), [] {});
    tool.setLit(c.lit);
    tool.setDim(c.dim);
    const QImage image = renderWidget(tool);
    // 28 × 24 points at two pixels each.
    EXPECT_EQ(image.size(), QSize(56, 48));
    const QColor under = pixelAt(image, circle);
    EXPECT_EQ(under.alpha() > 0, c.circleShows);
    if (c.circleShows) {
      EXPECT_NEAR(under.alphaF(), 0.14, 0.02);
      EXPECT_EQ(under.red(), Vem::amber().red());
    }
    // The check mark's elbow: (0.4, 0.8) of a 12.5 square centred in 28 × 24.
    const QColor mark = pixelAt(image, QPointF(14 - 6.25 + 0.4 * 12.5, 12 - 6.25 + 0.78 * 12.5));
    EXPECT_NEAR(mark.alphaF(), c.symbol.alphaF(), 0.1);
    EXPECT_NEAR(mark.red(), c.symbol.red(), 12);
    EXPECT_NEAR(mark.green(), c.symbol.green(), 12);
    keepImageOnFailure(image, "viewer-tool");
  }
}

// Shapes are laid out in a unit square, so bounds beyond 0 to 1 would spill out of the symbol's
// box when drawn.
TEST(ViewerBarTest, EverySymbolDrawsUnderItsName) {
  const std::vector<std::pair<ViewerSymbol, std::string>> names = {
      {ViewerSymbol::rectangleOnRectangle, "rectangle.on.rectangle"},
      {ViewerSymbol::command, "command"},
      {ViewerSymbol::squareGrid2x2, "square.grid.2x2"},
      {ViewerSymbol::speakerWave2Fill, "speaker.wave.2.fill"},
      {ViewerSymbol::speakerSlash, "speaker.slash"},
      {ViewerSymbol::keyboard, "keyboard"},
      {ViewerSymbol::arrowUpLeftAndArrowDownRight, "arrow.up.left.and.arrow.down.right"},
      {ViewerSymbol::checkmark, "checkmark"},
  };
  for (const auto& [symbol, name] : names) {
    EXPECT_EQ(viewerSymbolName(symbol), name);
    const PhoneSymbolShape shape = viewerSymbolShape(symbol);
    // A symbol may have only a stroke or only a fill: united ignores a null rectangle, so the
    // other path alone gives the bounds. Pen width is not part of them.
    const QRectF bounds = shape.stroke.boundingRect().united(shape.fill.boundingRect());
    EXPECT_FALSE(bounds.isEmpty()) << name;
    EXPECT_TRUE(QRectF(0, 0, 1, 1).contains(bounds)) << name;
  }
}

TEST(ViewerBarTest, PeerNamesStayPlainInTooltips) {
  TrailingRig rig;
  ViewerBarTrailing::Shown shown;
  shown.name = "<b>Studio</b>";
  rig.bar.setState(shown);
  // Qt treats a tooltip as rich text when mightBeRichText says so. Two outcomes pass: text that Qt
  // takes as plain, or rich text in which the name's tags are escaped.
  EXPECT_FALSE(Qt::mightBeRichText(rig.bar.keyboardTool().toolTip()) &&
               !rig.bar.keyboardTool().toolTip().contains("&lt;b&gt;"));
  // A single & in a menu title marks the next character as a shortcut key; doubled, it shows as
  // one &.
  EXPECT_EQ(text(ViewerBarTrailing::menuTitle("Tom & Jerry")), "Tom && Jerry");
}

TEST(ViewerBarTest, EachBarKeepsItsObjectNameAndItsContentSize) {
  ViewerBarLeading leading;
  TrailingRig rig;
  rig.show(HostSystem::mac(), online());
  EXPECT_EQ(leading.objectName(), "viewer.leading");
  EXPECT_EQ(rig.bar.objectName(), "viewer.trailing");
  rig.bar.adjustSize();
  // Five tools 4 apart, then "Disconnect" 4 + 4 away, between the side paddings: no room
  // beyond its content.
  const int tools = 5 * ViewerToolButton::kWidth + 4 * ViewerBarTrailing::kSpacing;
  // Five tools have four gaps between them; one more gap and the extra padding precede the
  // Disconnect button, whose own size hint keeps the sum right for whatever font is in use.
  EXPECT_EQ(rig.bar.width(), 2 * ViewerBarTrailing::kSidePadding + tools +
                                 ViewerBarTrailing::kSpacing +
                                 ViewerBarTrailing::kDisconnectPadding +
                                 rig.bar.disconnectButton().sizeHint().width());
}

}  // namespace
}  // namespace tessaranth::ui
