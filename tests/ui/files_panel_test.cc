/*
 * Publishes state on a FakeHostUi and checks what a FilesPanel makes of it: the words of its head
 * and rows, its geometry, its tab order and the host calls its buttons cause. A test changes
 * host.state() and then calls settle, or publish, which replaces the transfers and settles in one
 * go. Reading before that may give the old layout, as the panel's height depends on its content at
 * a fixed width. The free functions device and transfer build the published values.
 */
#include "ui/files_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include "support/ui/fake_host_ui.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/panel_row.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using State = FileItem::State;

// The id is derived from the name, so devices in one list need different names to stay distinct.
// Leaving kind out makes a phone, as the expected words below show.
PairedDevice device(const std::string& name, std::optional<std::string> kind = {}) {
  PairedDevice made;
  made.id = name + "-id";
  made.name = name;
  made.kind = std::move(kind);
  return made;
}

// With the default size of 1000, done reads as thousandths: 600 gives a meter value of 0.6.
FileItem transfer(const std::string& id, State state, std::uint64_t done = 0,
                  std::uint64_t size = 1000) {
  FileItem item;
  item.id = id;
  item.name = id + ".txt";
  item.size = size;
  item.done = done;
  item.toPhone = true;
  item.state = std::move(state);
  return item;
}

class FilesPanelTest : public ::testing::Test {
 protected:
  FilesPanelTest() {
    // As in a window's column: no minimum from the layout, which a window alone would take.
    panel.setMinimumSize(1, 1);
    panel.setPalette(MainWindow::darkPalette());
    panel.resize(460, 400);
    panel.show();
    settle();
  }
  // Lays the panel out at 460 wide and the height its content takes there.
  void settle() {
    // Pending events run first so that published changes reach the rows before the height is asked
    // for. The second run lets the resize take effect before a test reads positions.
    QApplication::processEvents();
    panel.layout()->activate();
    panel.resize(460, panel.heightForWidth(460));
    QApplication::processEvents();
  }
  void publish(std::vector<FileItem> items) {
    host.state().transfers = std::move(items);
    settle();
  }
  void click(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
  }

  // The panel is built from the host, so the host must be declared first and outlive it.
  FakeHostUi host;
  FilesPanel panel{host};
};

TEST_F(FilesPanelTest, TheHeadSaysWhereFilesGoForEachKindOfLink) {
  struct Case {
    std::optional<HostLink> link;
    QString title;
    QString detail;
    QColor light;
    bool lit;
  };
  // One paired phone, and no computer, is what lets the unlinked case promise "your phone".
  host.state().devices = std::vector<PairedDevice>{device("Pixel")};
  const std::vector<Case> cases = {
      {std::nullopt, "Send to phone",
       "Drop files here. They go to your phone the next time it links.", Vem::amber(), false},
      {FakeHostUi::link("Pixel"), "Send to phone",
       "Drop files on this window. They land in Downloads \u203A Vembarlow on Pixel.", Vem::green(),
       true},
      {FakeHostUi::link("Studio", "linux"), "Send to Studio",
       "Drop files on this window. They go to Studio's Downloads \u203A Vembarlow.", Vem::green(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    host.state().link = c.link;
    settle();
    EXPECT_EQ(panel.headRow().title(), c.title);
    EXPECT_EQ(panel.headRow().detail(), c.detail);
    // The light's colour and whether it is lit are separate values: unlinked is amber and unlit,
    // linked is green and lit.
    EXPECT_EQ(panel.headRow().light(), c.light);
    EXPECT_EQ(panel.headRow().isLit(), c.lit);
  }
}

// With nothing linked, files go to the first device that links: the panel promises the phone
// only while every paired device is one, and its head and its waiting rows say the same, and
// follow the pairings as they change.
TEST_F(FilesPanelTest, WithNothingLinkedTheWordsPromiseThePhoneOnlyWhenOnlyPhonesArePaired) {
  struct Case {
    const char* what;
    std::vector<PairedDevice> devices;
    bool phone;
  };
  // An empty list counts as not phones only, although no paired device is a computer. The last
  // case returns to a single phone after the neutral ones, so the words must change back too.
  const std::vector<Case> cases = {
      {"one phone", {device("Pixel")}, true},
      {"two phones", {device("Pixel"), device("Galaxy")}, true},
      {"a phone and a computer", {device("Pixel"), device("Studio", "linux")}, false},
      {"a computer", {device("MacBook", "mac")}, false},
      {"nothing paired", {}, false},
      {"a phone again", {device("Pixel")}, true},
  };
  // Published once, ahead of the loop: the waiting row stays the same while only the pairings
  // change, so its status has to follow them without a new transfer list.
  publish({transfer("a", State::waiting())});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.state().devices = c.devices;
    settle();
    if (c.phone) {
      EXPECT_EQ(panel.headRow().title(), "Send to phone");
      EXPECT_EQ(panel.headRow().detail(),
                "Drop files here. They go to your phone the next time it links.");
      EXPECT_EQ(panel.rows()[0]->status(), "Sends when your phone links");
    } else {
      EXPECT_EQ(panel.headRow().title(), "Send to a device");
      EXPECT_EQ(panel.headRow().detail(),
                "Drop files here. They go to the first device that links.");
      EXPECT_EQ(panel.rows()[0]->status(), "Sends to the first device that links");
    }
  }
}

TEST_F(FilesPanelTest, AloneTheHeadRowHasChooseAndNoClear) {
  EXPECT_TRUE(panel.rows().empty());
  EXPECT_FALSE(panel.note().isVisible());
  EXPECT_FALSE(panel.clearButton().isVisible());
  EXPECT_TRUE(panel.chooseButton().isVisible());
  EXPECT_TRUE(panel.chooseButton().isPrimary());
  EXPECT_EQ(panel.chooseButton().label(), "Choose\u2026");
  click(panel.chooseButton());
  EXPECT_EQ(host.fileChoices, 1);
}

TEST_F(FilesPanelTest, ClearAppearsWithOneFinishedTransferLeftOfChoose) {
  struct Case {
    State state;
    bool clear;
  };
  // Done, cancelled and failed count as finished; waiting, sending and saving do not.
  const std::vector<Case> cases = {{State::waiting(), false},  {State::sending(), false},
                                   {State::saving(), false},   {State::done(), true},
                                   {State::cancelled(), true}, {State::failed("gone"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state.kind));
    // "a" is still sending in every case, so Clear must appear for a single finished transfer and
    // not wait for the whole list.
    publish({transfer("a", State::sending(), 10), transfer("b", c.state)});
    EXPECT_EQ(panel.clearButton().isVisible(), c.clear);
  }
  // One finished transfer keeps Clear on show, so that its position can be compared and it can be
  // clicked.
  publish({transfer("a", State::sending(), 10), transfer("b", State::done())});
  EXPECT_LT(panel.clearButton().x(), panel.chooseButton().x());
  EXPECT_FALSE(panel.clearButton().isPrimary());
  click(panel.clearButton());
  EXPECT_EQ(host.clears, 1);
}

TEST_F(FilesPanelTest, RowsAreKeyedByIdAndFollowThePublishedOrder) {
  publish({transfer("a", State::sending(), 100), transfer("b", State::waiting())});
  std::vector<TransferRow*> rows = panel.rows();
  ASSERT_EQ(rows.size(), 2u);
  // These pointers are kept to tell a moved row from a rebuilt one: after the next publish the
  // same widgets must be in the list, in swapped places.
  TransferRow* a = rows[0];
  TransferRow* b = rows[1];
  EXPECT_LT(a->y(), b->y());

  // New bytes for "a" and a new order: the same rows, moved.
  publish({transfer("b", State::sending(), 5), transfer("a", State::sending(), 600)});
  rows = panel.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], b);
  EXPECT_EQ(rows[1], a);
  EXPECT_LT(b->y(), a->y());
  EXPECT_DOUBLE_EQ(a->meter().value(), 0.6);

  // "a" is missing from this list, so its row goes and its pointer must not be used from here on.
  // "b" keeps its widget even though its state changes from sending to done.
  publish({transfer("b", State::done(), 1000)});
  ASSERT_EQ(panel.rows().size(), 1u);
  EXPECT_EQ(panel.rows()[0], b);
}

TEST_F(FilesPanelTest, RowsReadTheLinkAndWhetherThePhoneTakesFiles) {
  host.state().devices = std::vector<PairedDevice>{device("Pixel")};
  publish({transfer("a", State::waiting())});
  EXPECT_EQ(panel.rows()[0]->status(), "Sends when your phone links");
  host.state().link = FakeHostUi::link("Pixel");
  // Being linked is not enough: a linked phone that does not take files gets the update message,
  // and setting the flag again turns it into plain waiting.
  host.state().phoneTakesFiles = false;
  settle();
  EXPECT_EQ(panel.rows()[0]->status(), "Update Vembarlow on the phone to receive files");
  host.state().phoneTakesFiles = true;
  settle();
  EXPECT_EQ(panel.rows()[0]->status(), "Waiting for the phone");
}

TEST_F(FilesPanelTest, TheNoteWrapsUnderTheTitlesAndPushesTheRowsDown) {
  publish({transfer("a", State::sending(), 100)});
  // The row's place without a note, used as the baseline both for the shift and for the return
  // once the note is gone.
  const int rowTop = panel.rows()[0]->y();

  host.state().filesNote = std::string(
      "Not sent: notes.txt (not a regular file), holiday.mov (larger than 4 GB), "
      "budget.xlsx (can't be read), a folder (not a regular file)");
  settle();
  ASSERT_TRUE(panel.note().isVisible());
  EXPECT_EQ(panel.note().textFormat(), Qt::PlainText);
  EXPECT_EQ(panel.note().contentsMargins(), QMargins(40, 0, 16, 12));
  EXPECT_EQ(panel.note().palette().color(QPalette::WindowText), Vem::amber());
  const int oneLine = QFontMetrics(panel.note().font()).height();
  // The 12 is the label's bottom margin, so at least two full lines of text must fit above it.
  EXPECT_GE(panel.note().height(), 2 * oneLine + 12);  // wrapped onto several lines
  // Directly under the head row, and the row (after its divider) directly under the note.
  EXPECT_EQ(panel.note().y(), panel.headRow().geometry().bottom() + 1);
  // QRect::bottom() is the last row of pixels inside, so + 1 is the first one below, and + 2
  // leaves one pixel for the divider. If the head row filled y 0 to 59 and the note were 50 high,
  // the note would fill 60 to 109 and the row would start at 111.
  EXPECT_EQ(panel.rows()[0]->y(), panel.note().geometry().bottom() + 2);
  // The shift is exactly the note's height, so the note brings no extra spacing or divider. In the
  // same example the row moves from 61 to 111.
  EXPECT_EQ(panel.rows()[0]->y(), rowTop + panel.note().height());

  host.state().filesNote = std::nullopt;
  settle();
  EXPECT_FALSE(panel.note().isVisible());
  EXPECT_EQ(panel.rows()[0]->y(), rowTop);
}

TEST_F(FilesPanelTest, ItsRowsEqualItsWeightInTheLayout) {
  // Runs six combinations, each on the panel left by the one before, so rows and note must go away
  // as well as appear.
  for (std::size_t transfers : {0u, 1u, 4u}) {
    for (bool note : {false, true}) {
      std::vector<FileItem> items;
      for (std::size_t i = 0; i < transfers; ++i) {
        items.push_back(transfer("t" + std::to_string(i), State::waiting()));
      }
      host.state().filesNote = note ? std::optional<std::string>("Not sent: x") : std::nullopt;
      publish(items);
      // Counts the head row, the note if shown and one row per transfer: four transfers with a
      // note make 6. MainLayout works out its number from the state alone, so a new kind of row in
      // the panel must be counted there too.
      const int shown =
          1 + (panel.note().isVisible() ? 1 : 0) + static_cast<int>(panel.rows().size());
      const MainLayout::Inputs inputs = MainLayout::inputs(host.state(), false);
      EXPECT_EQ(shown, MainLayout::rows(Section::files, inputs)) << transfers << " " << note;
    }
  }
}

TEST_F(FilesPanelTest, TabRunsThroughTheHeadThenEachRowsButtons) {
  // The finished "a" is what puts Clear on show, and so gives the tab order its starting point.
  publish({transfer("a", State::done()), transfer("b", State::sending(), 1)});
  // A row that arrives later still takes its place after the others.
  publish({transfer("a", State::done()), transfer("b", State::sending(), 1),
           transfer("c", State::waiting())});
  // Keyboard focus needs an active window; without one focusWidget() may be null and the key
  // clicks below have no target.
  QApplication::setActiveWindow(&panel);
  panel.clearButton().setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited{QApplication::focusWidget()};
  // Three Tabs after the starting widget give the four stops compared below.
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  const std::vector<TransferRow*> rows = panel.rows();
  // Row 0 is finished and offers no stop, so focus passes from Choose to the cancel button of row
  // 1, then to that of row 2, which was added last.
  const std::vector<QWidget*> expected{&panel.clearButton(), &panel.chooseButton(),
                                       &rows[1]->cancelButton(), &rows[2]->cancelButton()};
  EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace tessaranth::ui
