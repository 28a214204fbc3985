// The files, system, updates and phone panels in the main window: which sections show, their
// weights against the rows the panels hold, the keyboard order through them, and the release
// notes over the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "support/ui/fake_host_ui.h"
#include "ui/changelog_card.h"
#include "ui/changelog_view.h"
#include "ui/files_panel.h"
#include "ui/footer_view.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/panel_divider.h"
#include "ui/phone_screen_panel.h"
#include "ui/system_panel.h"
#include "ui/updates_panel.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

// Rows a panel stacks, dividers aside (the files panel's note counts as a row when shown).
int rowsOf(const Panel& panel) {
  int rows = 0;
  // A layout item that holds no widget, such as a spacer, gives null here and is skipped.
  // isHidden() is true only for a widget hidden itself, so the count doesn't depend on the window
  // around it being on screen.
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    QWidget* item = panel.contentLayout()->itemAt(i)->widget();
    if (item && !item->isHidden() && !dynamic_cast<PanelDivider*>(item)) ++rows;
  }
  return rows;
}

// Finds the panel by its type anywhere below the section's block. Null means either that the
// section is not shown or that its block holds no such panel, so callers check the result before
// they use it.
template <class P>
P* panelIn(const MainWindow& window, Section section) {
  QWidget* block = window.block(section);
  return block ? block->findChild<P*>() : nullptr;
}

// An outgoing item of fixed size. The tests vary only the id, which has to differ between items in
// one list, and the state.
FileItem transfer(const std::string& id, FileItem::State state) {
  FileItem item;
  item.id = id;
  item.name = id + ".txt";
  item.size = 1000;
  item.toPhone = true;
  item.state = std::move(state);
  return item;
}

// Flattens the columns in the order the window gives them, each from top to bottom, for tests that
// ask whether a section shows at all and not where.
std::vector<Section> sections(const MainWindow& window) {
  std::vector<Section> all;
  for (const auto& column : window.shownColumns())
    all.insert(all.end(), column.begin(), column.end());
  return all;
}

class MainWindowPanelsTest : public ::testing::Test {
 protected:
  // Setup is finished before any window is built, so the first layout already has the files,
  // system and updates sections in it.
  MainWindowPanelsTest() { host.finishSetup(); }
  // Widgets a window let go of wait for the event loop to delete them; they go while the host
  // whose state they read is still there.
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // The window keeps using host and nav, so it must go before they do. A test holds it in a local
  // variable, which is destroyed before the fixture's members.
  std::unique_ptr<MainWindow> shown(int width) {
    auto window = std::make_unique<MainWindow>(host, nav, MainWindow::Options{});
    window->resize(width, 900);
    window->show();
    QApplication::processEvents();
    // Showing fits the window into the test screen, narrower than some widths here: the width
    // asked for is set again once shown.
    window->setMinimumSize(0, 0);
    window->resize(width, 900);
    QApplication::processEvents();
    return window;
  }

  FakeHostUi host;
  MainWindowNav nav;
};

TEST_F(MainWindowPanelsTest, ThePhoneSectionWaitsForThePhoneFeature) {
  host.state().link = FakeHostUi::link("Pixel");
  {
    // This window lives only in the inner block. The feature is then switched on with no window
    // open, and a second one is built to see it.
    auto window = shown(1000);
    const std::vector<Section> shownSections = sections(*window);
    EXPECT_EQ(std::count(shownSections.begin(), shownSections.end(), Section::phone), 0);
    EXPECT_NE(panelIn<FilesPanel>(*window, Section::files), nullptr);
    EXPECT_NE(panelIn<SystemPanel>(*window, Section::system), nullptr);
    EXPECT_NE(panelIn<UpdatesPanel>(*window, Section::updates), nullptr);
  }
  host.phoneComposed = true;
  auto window = shown(1000);
  ASSERT_FALSE(window->shownColumns().empty());
  EXPECT_EQ(window->shownColumns()[0].front(), Section::phone);
  EXPECT_NE(panelIn<PhoneScreenPanel>(*window, Section::phone), nullptr);
  // A computer viewing this one: no phone section, the feature or not.
  host.state().link = FakeHostUi::link("Studio", "linux");
  // The paired devices are emptied too, so neither the link nor the list of devices offers a phone
  // when the sections are counted.
  host.state().devices = std::vector<PairedDevice>{};
  QApplication::processEvents();
  // Read again from the same window: an open window has to drop the section when the state
  // changes, not only when it is built.
  const std::vector<Section> now = sections(*window);
  EXPECT_EQ(std::count(now.begin(), now.end(), Section::phone), 0);
}

TEST_F(MainWindowPanelsTest, EachPanelsRowsEqualItsWeight) {
  host.phoneComposed = true;
  host.state().link = FakeHostUi::link("Pixel");
  auto window = shown(1000);
  // Three counts, each with and without a note, make six passes over one window. Each pass after
  // the first therefore also checks that the panels drop or add rows left from the pass before.
  for (std::size_t count : {0u, 2u, 5u}) {
    for (bool note : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (note ? " with a note" : ""));
      std::vector<FileItem> items;
      for (std::size_t i = 0; i < count; ++i) {
        items.push_back(transfer("t" + std::to_string(i), FileItem::State::waiting()));
      }
      host.state().filesNote = note ? std::optional<std::string>("Not sent: x") : std::nullopt;
      host.state().transfers = items;
      QApplication::processEvents();
      // The weights are worked out from the same state the panels have just drawn, so a difference
      // below lies in how the two count rows, not in what they were given.
      const MainLayout::Inputs inputs = MainLayout::inputs(host.state(), host.needsSetup());
      for (Section s : {Section::phone, Section::files, Section::system, Section::updates}) {
        QWidget* block = window->block(s);
        ASSERT_NE(block, nullptr) << MainLayout::title(s);
        const Panel* panel = nullptr;
        // Takes the first descendant that is a Panel of whatever kind, since the loop covers four
        // different panel types. If none matches, the last cast leaves the pointer null and the
        // assertion after the loop stops the test.
        for (QWidget* child : block->findChildren<QWidget*>()) {
          if ((panel = dynamic_cast<Panel*>(child))) break;
        }
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(rowsOf(*panel), MainLayout::rows(s, inputs)) << MainLayout::title(s);
      }
    }
  }
}

TEST_F(MainWindowPanelsTest, ALongFilesListStandsAloneOnTheLeft) {
  host.state().link = FakeHostUi::link("Studio", "linux");
  std::vector<FileItem> items;
  for (int i = 0; i < 10; ++i)
    items.push_back(transfer("t" + std::to_string(i), FileItem::State::waiting()));
  host.state().transfers = items;
  auto window = shown(1000);
  ASSERT_EQ(window->shownColumns().size(), 2u);
  EXPECT_EQ(window->shownColumns()[0], std::vector<Section>{Section::files});
  // Ten transfers give ten rows, so a long list is neither cut short nor folded into a summary
  // row.
  EXPECT_EQ(panelIn<FilesPanel>(*window, Section::files)->rows().size(), 10u);
}

TEST_F(MainWindowPanelsTest, TabRunsThroughTheFilesRowsThenTheSettingsAndTheChangelog) {
  host.state().link = FakeHostUi::link("Pixel");
  host.state().changelog =
      std::vector<ChangelogEntry>{ChangelogEntry{"1.2.3", 42, "", "", {}, {}, {}, {}}};
  auto window = shown(700);  // one column: files, ..., system, updates
  auto* files = panelIn<FilesPanel>(*window, Section::files);
  auto* system = panelIn<SystemPanel>(*window, Section::system);
  auto* updates = panelIn<UpdatesPanel>(*window, Section::updates);
  ASSERT_TRUE(files && system && updates);
  // A transfer that arrives after the window was laid out still reads in its place.
  host.state().transfers = std::vector<FileItem>{transfer("a", FileItem::State::sending())};
  QApplication::processEvents();
  ASSERT_EQ(files->rows().size(), 1u);

  // focusWidget() answers only for the active window. Without this it could be null, and the key
  // presses below would have no widget to go to.
  QApplication::setActiveWindow(window.get());
  files->chooseButton().setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited;
  // Focus runs in a ring, so the walk needs a limit: it ends at the changelog button or after 40
  // presses. The starting button is not recorded, because a stop is stored only after Tab was
  // pressed.
  for (int i = 0; i < 40 && visited.size() < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
    if (visited.back() == &updates->changelogButton()) break;
  }
  // A widget that was never reached gets visited.size() as its place. Had five stops been visited
  // without the login switch, its place would be 5 and the changelog button's 4, so the second
  // comparison below would fail.
  const auto at = [&](const QWidget* w) {
    return std::find(visited.begin(), visited.end(), w) - visited.begin();
  };
  ASSERT_FALSE(visited.empty());
  // The row was added after the layout, yet its cancel button is the first stop after the choose
  // button. New rows have to be put into the focus chain, not left at its end.
  EXPECT_EQ(visited.front(), &files->rows()[0]->cancelButton());
  EXPECT_LT(at(&system->relaySwitch()), at(&system->loginSwitch()));
  EXPECT_LT(at(&system->loginSwitch()), at(&updates->changelogButton()));
  EXPECT_EQ(visited.back(), &updates->changelogButton());
}

TEST_F(MainWindowPanelsTest, ChangelogOpensTheReleaseNotesOverTheWindow) {
  ChangelogEntry older{"1.2.2", 41, "2025-01-02", "Older", {}, {}, {}, {}};
  ChangelogEntry current{"1.2.3", 42, "2025-03-05", "Current", {}, {"A"}, {}, {}};
  host.state().changelog = std::vector<ChangelogEntry>{current, older};
  HostLink phone = FakeHostUi::link("Pixel");
  // The phone's build equals the older entry's 41, which is why the second card below carries the
  // phone's tag and the first, build 42, the computer's.
  phone.phoneBuild = 41;
  host.state().link = phone;
  auto window = shown(1000);
  auto* updates = panelIn<UpdatesPanel>(*window, Section::updates);
  ASSERT_NE(updates, nullptr);
  QTest::mouseClick(&updates->changelogButton(), Qt::LeftButton, {},
                    updates->changelogButton().rect().center());
  QApplication::processEvents();
  ChangelogView* notes = window->changelogView();
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->parentWidget(), window.get());
  EXPECT_EQ(notes->windowModality(), Qt::WindowModal);
  ASSERT_EQ(notes->cards().size(), 2u);
  EXPECT_EQ(notes->cards()[0]->tags(), std::vector<QString>{"This computer"});
  EXPECT_EQ(notes->cards()[1]->tags(), std::vector<QString>{"Your phone"});

  // A new list while it is open shows at once.
  host.state().changelog = std::vector<ChangelogEntry>{current};
  // No events are run in between, so the open view must follow the list during the assignment
  // itself.
  EXPECT_EQ(notes->cards().size(), 1u);
  // Asking again brings the same one forward.
  updates->changelogButton().click();
  EXPECT_EQ(window->changelogView(), notes);

  // The key goes to whatever has the focus, so this also needs the notes to have taken it from the
  // window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(notes->isVisible());
  // Closing only hides the view at first, which is why it could still be asked for its visibility
  // above. Its deletion is a posted event; once that has run, the window must no longer hand out
  // the old pointer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->changelogView(), nullptr);
}

}  // namespace
}  // namespace tessaranth::ui
