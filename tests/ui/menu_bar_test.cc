/*
 * Builds the application's menu bars over a scripted host and checks their items, shortcuts and
 * effects. A test installs a bar into a plain window, changes the fake host's state or presses
 * keys, then reads back action texts, window states, the clipboard or the host's call counters.
 * One MenuActions object owns a single set of actions that its bars share, so a limit set for one
 * window, such as full screen, shows on the shared action while that window is active. Tests that
 * press keys first wait for their window to become active, because shortcuts and window commands
 * depend on it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "ui/menu_actions.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using Item = MenuActions::Item;

// A window with a layout, as the main window has one.
std::unique_ptr<QWidget> window(const char* name) {
  auto widget = std::make_unique<QWidget>();
  widget->setObjectName(name);
  // Constructing the layout with the widget as parent installs it there and hands over ownership,
  // so the pointer is not kept. Tests reach it through layout().
  new QVBoxLayout(widget.get());
  widget->resize(320, 240);
  return widget;
}

// "Menu: item [keys]" per item, "Menu: ---" per separator.
std::vector<std::string> describe(const QMenuBar& bar) {
  std::vector<std::string> lines;
  for (QAction* top : bar.actions()) {
    const std::string menu = top->text().toStdString();
    // Assumes that each entry of the bar opens a menu: menu() is dereferenced without a check.
    for (QAction* action : top->menu()->actions()) {
      std::string line = menu + ": ";
      if (action->isSeparator()) {
        line += "---";
      } else {
        line += action->text().toStdString();
        // The portable form gives the same "Ctrl+…" spelling on every platform and in every
        // language, which lets kBar be fixed text.
        const QString keys = action->shortcut().toString(QKeySequence::PortableText);
        // An item without a shortcut gets no brackets, as "Window: Zoom" shows.
        if (!keys.isEmpty()) line += " [" + keys.toStdString() + "]";
      }
      lines.push_back(line);
    }
  }
  return lines;
}

// The whole bar in order, as built while the host's phoneComposed is left alone. The full screen
// item is listed even for windows that refuse full screen; there it is disabled, not removed.
const std::vector<std::string> kBar = {
    "Vembarlow: About Vembarlow",
    "Vembarlow: ---",
    "Vembarlow: Settings… [Ctrl+,]",
    "Vembarlow: Open Vembarlow [Ctrl+0]",
    "Vembarlow: ---",
    "Vembarlow: Send Files to a Device… [Ctrl+S]",
    "Vembarlow: ---",
    "Vembarlow: Hide Vembarlow [Ctrl+H]",
    "Vembarlow: ---",
    "Vembarlow: Quit Vembarlow [Ctrl+Q]",
    "Edit: Undo [Ctrl+Z]",
    "Edit: Redo [Ctrl+Shift+Z]",
    "Edit: ---",
    "Edit: Cut [Ctrl+X]",
    "Edit: Copy [Ctrl+C]",
    "Edit: Paste [Ctrl+V]",
    "Edit: Select All [Ctrl+A]",
    "Window: Minimize [Ctrl+M]",
    "Window: Zoom",
    "Window: Enter Full Screen [F11]",
    "Window: ---",
    "Window: Close [Ctrl+W]",
    "Window: ---",
    "Window: Bring All to Front",
};

class MenuBarTest : public ::testing::Test {
 protected:
  // Declared before actions, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the host outlives the actions.
  FakeHostUi host;
  MenuActions actions{host};
};

TEST_F(MenuBarTest, ItemsAndShortcutsWorkFromEveryWindow) {
  auto main = window("main");
  QMenuBar* bar = actions.install(*main, {.fullScreen = false});
  EXPECT_EQ(describe(*bar), kBar);
  // A bar given to the layout gets its own strip above the content, unlike the overTop case
  // further down.
  EXPECT_EQ(main->layout()->menuBar(), bar);
  for (QAction* action : main->actions()) {
    // With this context a shortcut fires whichever of the application's windows is active, not
    // just the one holding the action.
    EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << action->text().toStdString();
  }
}

// The send item names whom files go to: the link's device, or with nothing linked the phone only
// while only phones are paired.
TEST_F(MenuBarTest, TheSendItemFollowsTheLinkAndThePairedDevices) {
  // The reference is taken once and read after each change: the action stays the same object and
  // only its text changes.
  QAction& send = actions.action(MenuActions::Item::sendFiles);
  EXPECT_EQ(send.text(), "Send Files to a Device…");  // nothing paired
  PairedDevice phone;
  // The kind is left at its default, which counts as a phone: the title below becomes "Phone…".
  phone.id = "p";
  phone.name = "Pixel";
  host.state().devices = std::vector<PairedDevice>{phone};
  // Pending events run before the text is read, so an update that is queued instead of made at
  // once is also seen.
  QCoreApplication::processEvents();
  EXPECT_EQ(send.text(), "Send Files to Phone…");
  // Copies the phone and changes only id and kind. The name stays "Pixel", so it is the kind that
  // turns the title back to "a Device…".
  PairedDevice computer = phone;
  computer.id = "c";
  computer.kind = "linux";
  host.state().devices = std::vector<PairedDevice>{phone, computer};
  QCoreApplication::processEvents();
  EXPECT_EQ(send.text(), "Send Files to a Device…");
  // In an action's text a single "&" marks the mnemonic letter and is not displayed. The device
  // name must have it doubled to read "Tom & Jerry" in the menu.
  host.state().link = FakeHostUi::link("Tom & Jerry", "linux");
  QCoreApplication::processEvents();
  EXPECT_EQ(send.text(), "Send Files to Tom && Jerry…");
  // A link without a given kind is a phone, titled "Phone" and not by its name. The link decides
  // here although a computer is still among the paired devices.
  host.state().link = FakeHostUi::link("Pixel");
  QCoreApplication::processEvents();
  EXPECT_EQ(send.text(), "Send Files to Phone…");
}

TEST_F(MenuBarTest, BarOverTheTopLeavesTheLayoutAsItWas) {
  auto main = window("main");
  auto* content = new QWidget;
  content->setMinimumHeight(100);
  // Without margins the content starts at the window's top edge, right where the bar will lie, so
  // space reserved for the bar would move it.
  main->layout()->setContentsMargins(0, 0, 0, 0);
  main->layout()->addWidget(content);
  main->show();
  const QRect before = content->geometry();

  QMenuBar* bar = actions.install(*main, {.fullScreen = false, .overTop = true});
  EXPECT_EQ(describe(*bar), kBar);
  // The layout does not know of this bar and therefore keeps no room for it.
  EXPECT_EQ(main->layout()->menuBar(), nullptr);
  // A child added to a window that is already shown stays hidden until it is shown itself, so
  // install() has to take care of that here.
  EXPECT_TRUE(bar->isVisible());
  // Delivers queued layout requests first; a relayout caused by the bar would otherwise come too
  // late for the comparison.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(content->geometry(), before);
  EXPECT_EQ(bar->geometry(), QRect(0, 0, main->width(), bar->sizeHint().height()));
  // No layout manages this bar, so its width must follow the window separately: from 320 to 500.
  main->resize(500, 300);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(bar->width(), 500);
}

TEST_F(MenuBarTest, SecondInstallIsIdentical) {
  auto main = window("main");
  QMenuBar* first = actions.install(*main, {.fullScreen = false});
  // The first bar is described while it exists; after the second install only this copy of its
  // lines is used.
  const auto before = describe(*first);
  QMenuBar* second = actions.install(*main, {.fullScreen = false});
  EXPECT_EQ(describe(*second), before);
  // The first bar goes; the same actions serve the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The old bar goes by deferred deletion, so it counts as a child until those events are
  // delivered. From here on first must not be used.
  EXPECT_EQ(main->findChildren<QMenuBar*>().size(), 1);
  // Compares addresses, not texts: the new bar holds the very same action, not a copy with equal
  // wording.
  EXPECT_EQ(second->actions().at(0)->menu()->actions().at(0), &actions.action(Item::about));
  auto other = window("other");
  // Default options allow full screen, yet the lines are equal, since the option does not change
  // which items are listed.
  EXPECT_EQ(describe(*actions.install(*other)), before);
}

TEST_F(MenuBarTest, OpenVembarlowFromAnotherWindowWhileTheMainWindowIsHidden) {
  actions.followWindows();
  auto main = window("main");
  actions.install(*main, {.fullScreen = false});
  main->show();
  main->hide();
  // This window never gets a bar, so the key presses below work without one in the window that has
  // the keyboard.
  auto other = window("other");
  other->show();
  other->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));

  QTest::keyClick(other.get(), Qt::Key_0, Qt::ControlModifier);
  // Exactly one call each: a press that is handled twice fails as well as one that is lost.
  EXPECT_EQ(host.windowShows, 1);
  QTest::keyClick(other.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(host.settingsShows, 1);
  QTest::keyClick(other.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(host.fileChoices, 1);
  QTest::keyClick(other.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(host.quits, 1);
  // About has no shortcut, so it is triggered directly.
  actions.action(Item::about).trigger();
  EXPECT_EQ(host.aboutShows, 1);
}

TEST_F(MenuBarTest, FullScreenIsOffForTheMainWindowOnly) {
  auto main = window("main");
  actions.install(*main, {.fullScreen = false});
  auto other = window("other");
  actions.install(*other);
  EXPECT_FALSE(MenuActions::allowsFullScreen(main.get()));
  EXPECT_TRUE(MenuActions::allowsFullScreen(other.get()));

  main->show();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  // There is one full screen action for both windows. Its enabled state follows the active window:
  // off here, on again once other is active.
  EXPECT_FALSE(actions.action(Item::fullScreen).isEnabled());
  // A disabled action's shortcut does not fire, so F11 must leave this window as it is.
  QTest::keyClick(main.get(), Qt::Key_F11);
  EXPECT_FALSE(main->isFullScreen());

  other->show();
  other->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
  EXPECT_TRUE(actions.action(Item::fullScreen).isEnabled());
  QTest::keyClick(other.get(), Qt::Key_F11);
  EXPECT_TRUE(other->isFullScreen());
}

TEST_F(MenuBarTest, WindowCommandsActOnTheActiveWindowAndHideIconifiesAll) {
  actions.followWindows();
  auto first = window("first");
  auto second = window("second");
  first->show();
  second->show();
  second->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));

  QTest::keyClick(second.get(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(second->isMinimized());
  EXPECT_FALSE(first->isMinimized());

  // Ctrl+M left this window minimized. It is restored so that the next check sees Ctrl+H minimize
  // both windows.
  second->showNormal();
  QTest::keyClick(second.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(first->isMinimized());
  EXPECT_TRUE(second->isMinimized());

  first->showNormal();
  first->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(first.get()));
  QTest::keyClick(first.get(), Qt::Key_W, Qt::ControlModifier);
  // Closing a widget hides it without deleting it unless WA_DeleteOnClose is set, so the window
  // can still be asked.
  EXPECT_FALSE(first->isVisible());
}

TEST_F(MenuBarTest, EditItemsGoToTheFocusedWidget) {
  actions.followWindows();
  auto main = window("main");
  auto* field = new QLineEdit(QStringLiteral("pair me"));
  main->layout()->addWidget(field);
  main->show();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  field->setFocus();
  // The edit actions have no target of their own and act on the focused widget, so without this
  // focus the steps below mean nothing.
  ASSERT_EQ(QApplication::focusWidget(), field);

  // The steps build on each other: copy and cut both use this selection, and undo brings back what
  // cut removed.
  actions.action(Item::selectAll).trigger();
  EXPECT_EQ(field->selectedText(), "pair me");
  actions.action(Item::copy).trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "pair me");
  actions.action(Item::cut).trigger();
  EXPECT_EQ(field->text(), "");
  actions.action(Item::undo).trigger();
  EXPECT_EQ(field->text(), "pair me");
  // The field takes the keys itself: one Ctrl+A selects once, through the field.
  field->deselect();
  // A line edit claims standard editing keys in the shortcut override event that Qt sends first,
  // which keeps the application-wide shortcut from firing too.
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field->selectedText(), "pair me");
}

TEST_F(MenuBarTest, SelectedLabelTextCopiesWithTheKeysAndTheEditItem) {
  actions.followWindows();
  auto main = window("main");
  // As the pairing code is: selectable with the mouse and the keyboard.
  auto* code = new QLabel(QStringLiteral("K7MX-3QPA"));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // As a peer's name is: selectable with the mouse only (it takes focus on a click).
  auto* name = new QLabel(QStringLiteral("Studio Desk"));
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  main->layout()->addWidget(code);
  main->layout()->addWidget(name);
  main->show();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));

  // The keys, which the Edit items' shortcuts see before the label does.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  code->setFocus();
  QTest::keyClick(code, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(code->selectedText(), "K7MX-3QPA");
  QTest::keyClick(code, Qt::Key_C, Qt::ControlModifier);
  // The clipboard held "before", so an unhandled Ctrl+C would be noticed.
  EXPECT_EQ(QApplication::clipboard()->text(), "K7MX-3QPA");

  // Edit › Copy with a mouse selection of part of a label.
  name->setFocus(Qt::MouseFocusReason);
  // Start and length: in "Studio Desk" the "D" is at index 7, and four characters make "Desk".
  name->setSelection(7, 4);
  actions.action(Item::copy).trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "Desk");

  // Nothing selected: the clipboard keeps what it had.
  name->setSelection(0, 0);
  actions.action(Item::copy).trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "Desk");
}

TEST(MenuBarPhoneTest, PhoneItemFollowsThePhoneScreenState) {
  FakeHostUi host;
  // Set before MenuActions is built, which is why this test does without the fixture, whose
  // actions already exist when the test body starts.
  host.phoneComposed = true;
  MenuActions actions{host};
  auto main = window("main");
  const auto lines = describe(*actions.install(*main, {.fullScreen = false}));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Vembarlow: ---");
  EXPECT_EQ(lines[5], "Vembarlow: Show Phone Screen [Ctrl+P]");
  QAction& phone = actions.action(Item::showPhone);

  using Kind = PhoneScreen::Kind;
  const struct {
    Kind kind;
    const char* title;
    bool enabled;
  } cases[] = {
      {Kind::notLinked, "Show Phone Screen", false},
      {Kind::connecting, "Show Phone Screen", false},
      {Kind::unsupported, "Show Phone Screen", false},
      {Kind::ready, "Show Phone Screen", true},
      {Kind::asking, "Waiting for Your Phone…", true},
      {Kind::sharing, "Show Phone Window", true},
  };
  for (const auto& c : cases) {
    // The item is read straight after the change with no events processed, so it has to update
    // synchronously.
    host.phoneScreen().set(PhoneScreen(c.kind));
    EXPECT_EQ(phone.text().toStdString(), c.title) << c.title;
    EXPECT_EQ(phone.isEnabled(), c.enabled) << c.title;
  }
  // Relies on the table ending with an enabled state: a disabled action ignores trigger().
  phone.trigger();
  EXPECT_EQ(host.phoneShows, 1);
}

}  // namespace
}  // namespace tessaranth::ui
