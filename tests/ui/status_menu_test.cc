/*
 * Checks the tray menu in three layers: the rows that StatusMenu computes from an `Inputs` value,
 * the Qt menu that StatusItem builds from such rows, and the icon image. The model tests fill in
 * `Inputs` and compare the rows, in one test field by field and otherwise as text made by
 * `describe`. The menu tests change the fake host's state, run its queue until idle so that the
 * menu is rebuilt, and then look up actions by title. The icon test samples single pixels of the
 * drawn image.
 */
#include "ui/status_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "support/ui/ui_render.h"
#include "ui/status_item.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;
using Kind = PhoneScreen::Kind;

// One line per row: "---" for a separator, else the title, " (off)" when disabled, " [x]" or
// " [ ]" for a check mark, and " — " with the tool tip.
std::vector<std::string> describe(const std::vector<StatusMenu::Row>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    if (row.separator) {
      lines.push_back("---");
      continue;
    }
    // Two spaces for each level of indent, so a computer listed one level down reads "  Mac 1 [
    // ]".
    std::string line = std::string(row.indent * 2, ' ') + row.title;
    if (!row.enabled) line += " (off)";
    // The first test asks whether the row has a check mark at all, the second whether it is set.
    // An unchecked row thus differs from one that cannot be checked.
    if (row.checked) line += *row.checked ? " [x]" : " [ ]";
    if (!row.toolTip.empty()) line += " — " + row.toolTip;
    lines.push_back(line);
  }
  return lines;
}

PairedDevice device(std::string name, std::optional<std::string> kind) {
  PairedDevice paired;
  // The id has to be built before the next line moves `name` away.
  paired.id = name + "-id";
  paired.name = std::move(name);
  paired.kind = std::move(kind);
  return paired;
}

// The closing rows when no update is known, checking is off and there is no automatic-install
// item. Cases that change one of these spell out their whole menu instead of using `join`.
const std::vector<std::string> kTail = {
    "Check for Updates… (off)",
    "Settings…",
    "About Vembarlow",
    "Quit Vembarlow",
};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The status item over a fake host; the model tests use only the rows.
class StatusMenuTest : public ::testing::Test {
 protected:
  // The titles the Qt menu shows, separators as "---".
  std::vector<std::string> menuTitles() const {
    std::vector<std::string> titles;
    for (QAction* action : item.menu().actions()) {
      titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return titles;
  }
  // Compares the text exactly as the action holds it, so an ampersand in a name has to be given
  // doubled. Returns null when no action matches.
  QAction* menuAction(const QString& text) const {
    for (QAction* action : item.menu().actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  FakeHostUi host;
  AppUpdater updater;
  // Declared last because it is built on the host and the updater: it is constructed after both
  // and destroyed before them.
  StatusItem item{host, updater};
};

TEST_F(StatusMenuTest, RowsFollowTheLinkThePhoneAndTheComputers) {
  // The update driver is not public: the check item stays off, no automatic-install item.
  struct Case {
    const char* what;
    // Changes only what its case is about; everything else keeps the values the loop below starts
    // from.
    std::function<void(StatusMenu::Inputs&)> set;
    std::vector<std::string> rows;
  };
  const auto phoneLink = [](StatusMenu::Inputs& in) { in.link = FakeHostUi::link("Pixel"); };
  const std::vector<Case> cases = {
      {"nothing linked or paired", [](auto&) {},
       join({"Waiting for your phone (off)", "---", "Open Vembarlow",
             "Send to a Device… — They go to the first device that links", "---"},
            kTail)},
      {"only computers paired, with the phone feature",
       [](StatusMenu::Inputs& in) {
         // Two computers and no phone make `phonePaired` false, and that alone keeps the phone row
         // out although `phoneScreen` is set.
         const std::vector<PairedDevice> paired = {device("Studio", "mac"),
                                                   device("Desk", "linux")};
         in.phonePaired = StatusMenu::phonePaired(paired);
         in.filesTo = FileRecipient::of(std::nullopt, paired);
         in.phoneScreen = PhoneScreen(Kind::notLinked);
       },
       join({"Waiting for your phone (off)", "---", "Open Vembarlow",
             "Send to a Device… — They go to the first device that links", "---"},
            kTail)},
      {"a device without a kind is a phone",
       [](StatusMenu::Inputs& in) {
         // "Old" has no kind and so counts as a phone, which brings in the phone row, disabled
         // while nothing is linked. The send row still names no phone, because "Desk" might link
         // first.
         const std::vector<PairedDevice> paired = {device("Desk", "linux"), device("Old", {})};
         in.phonePaired = StatusMenu::phonePaired(paired);
         in.filesTo = FileRecipient::of(std::nullopt, paired);
         in.phoneScreen = PhoneScreen(Kind::notLinked);
       },
       join({"Waiting for your phone (off)", "---", "Open Vembarlow",
             "Show Phone Screen (off) — Your phone isn't linked: open Vembarlow on it once",
             "Send to a Device… — They go to the first device that links", "---"},
            kTail)},
      {"a phone paired and reachable, no link",
       [](StatusMenu::Inputs& in) {
         // While the phone is being reached, its row stays enabled and a second row offers to
         // cancel the request.
         in.phonePaired = true;
         in.filesTo = FileRecipient::of(std::nullopt, {device("Pixel", {})});
         in.phoneScreen = PhoneScreen(Kind::reaching);
       },
       join({"Waiting for your phone (off)", "---", "Open Vembarlow",
             "Reaching Your Phone… — Reaching your phone…", "Cancel Phone Request",
             "Send to Phone… — They go to your phone the next time it links", "---"},
            kTail)},
      {"a computer viewing while a phone is paired",
       [](StatusMenu::Inputs& in) {
         // The linked computer wins: the status, disconnect and send rows name "Studio", and no
         // phone rows appear even though a phone is paired and its screen state says sharing.
         in.link = FakeHostUi::link("Studio", "mac");
         in.phonePaired = true;
         in.phoneScreen = PhoneScreen(Kind::sharing);
       },
       join({"Studio is viewing this computer (off)", "---", "Open Vembarlow", "Disconnect Studio",
             "Send to Studio… — Or drop files on the Vembarlow window", "---"},
            kTail)},
      {"a phone link without the phone feature", phoneLink,
       join({"Linked · Pixel (off)", "---", "Open Vembarlow", "Disconnect Phone",
             "Send to Phone… — Or drop files on the Vembarlow window", "---"},
            kTail)},
      {"a phone sharing its screen",
       [&](StatusMenu::Inputs& in) {
         // `phonePaired` is not set here: a linked phone together with a screen state is enough
         // for the phone rows. Sharing turns the single phone row into two, one to show the window
         // and one to stop.
         phoneLink(in);
         in.phoneScreen = PhoneScreen(Kind::sharing);
       },
       join({"Linked · Pixel (off)", "---", "Open Vembarlow", "Show Phone Window",
             "Stop Showing Phone", "Disconnect Phone",
             "Send to Phone… — Or drop files on the Vembarlow window", "---"},
            kTail)},
      {"a phone checking what it can do",
       [&](StatusMenu::Inputs& in) {
         // The row stays in place but disabled, with the reason in its tool tip.
         phoneLink(in);
         in.phoneScreen = PhoneScreen(Kind::connecting);
       },
       join({"Linked · Pixel (off)", "---", "Open Vembarlow",
             "Show Phone Screen (off) — Checking the phone…", "Disconnect Phone",
             "Send to Phone… — Or drop files on the Vembarlow window", "---"},
            kTail)},
      {"an update found",
       [](StatusMenu::Inputs& in) {
         // The install row takes the place of the check row, so the menu keeps its length and
         // never offers both.
         in.updateAvailable = "2.1";
         in.checkItem.enabled = true;
       },
       {"Waiting for your phone (off)", "---", "Open Vembarlow",
        "Send to a Device… — They go to the first device that links", "---",
        "Install Vembarlow 2.1…", "Settings…", "About Vembarlow", "Quit Vembarlow"}},
      {"a public build's automatic-install item",
       [](StatusMenu::Inputs& in) {
         // The item is optional, and without it the row is absent. Here it is both enabled and on,
         // hence "[x]" with no "(off)".
         in.automaticInstallItem = AppUpdater::ItemState{true, true};
       },
       {"Waiting for your phone (off)", "---", "Open Vembarlow",
        "Send to a Device… — They go to the first device that links", "---",
        "Check for Updates… (off)", "Install Updates Automatically [x]", "Settings…",
        "About Vembarlow", "Quit Vembarlow"}},
  };
  for (const auto& c : cases) {
    // Every case starts again from an empty host state, so no case can lean on what an earlier one
    // set.
    StatusMenu::Inputs inputs = StatusMenu::Inputs::from(HostState{}, updater);
    c.set(inputs);
    EXPECT_EQ(describe(StatusMenu::rows(inputs)), c.rows) << c.what;
  }
}

TEST_F(StatusMenuTest, PhoneRowExplainsEachState) {
  struct Case {
    PhoneScreen screen;
    bool startsItself;
    bool linked;
    std::string title;
    bool enabled;
    std::string detail;
  };
  // `asking` appears twice because its explanation depends on `startsItself`: either the phone
  // starts on its own or the user must tap Allow. A refusal over a link names the phone, as in
  // "Pixel said no", while the timeout without a link speaks of "your phone".
  const std::vector<Case> cases = {
      {PhoneScreen(Kind::reachable), false, false, "Show Phone Screen", true, ""},
      {PhoneScreen(Kind::unsupported), false, true, "Show Phone Screen", false,
       "Vembarlow on this phone doesn't show its screen on a computer"},
      {PhoneScreen(Kind::ready), false, true, "Show Phone Screen", true, ""},
      {PhoneScreen(Kind::requesting), false, true, "Waiting for Your Phone…", true, ""},
      {PhoneScreen(Kind::asking), true, true, "Waiting for Your Phone…", true,
       "Starting on the phone…"},
      {PhoneScreen(Kind::asking), false, true, "Waiting for Your Phone…", true,
       "Tap Allow on the phone, then Start"},
      {PhoneScreen::ended("denied"), false, true, "Ask Phone Again", true, "Pixel said no"},
      {PhoneScreen::ended("timeout"), false, false, "Ask Phone Again", true,
       "No answer from your phone"},
  };
  for (const auto& c : cases) {
    StatusMenu::Inputs inputs;
    // Set for all cases, so that the phone row also exists in those without a link.
    inputs.phonePaired = true;
    inputs.phoneScreen = c.screen;
    inputs.phoneStartsItself = c.startsItself;
    if (c.linked) inputs.link = FakeHostUi::link("Pixel");
    const auto rows = StatusMenu::rows(inputs);
    // Index 3 follows the status line, a separator and "Open Vembarlow". If rows are ever added
    // above it, this index has to move; `at` throws rather than reading past the end.
    const StatusMenu::Row& phone = rows.at(3);
    EXPECT_EQ(phone.title, c.title) << c.title << " " << c.detail;
    EXPECT_EQ(phone.enabled, c.enabled) << c.title;
    // A disabled row must also carry no action, so disabling is more than a matter of looks.
    EXPECT_EQ(phone.action, c.enabled ? StatusMenu::Action::showPhone : StatusMenu::Action::none);
    EXPECT_EQ(phone.toolTip, c.detail) << c.title;
  }
}

TEST_F(StatusMenuTest, ShowsEightStoredComputersWithTheOpenOnesChecked) {
  StatusMenu::Inputs inputs;
  inputs.viewer.emplace();
  // Nine computers are stored, one more than the menu lists.
  for (int i = 1; i <= 9; ++i) {
    inputs.viewer->hosts.push_back({"id" + std::to_string(i), "Mac " + std::to_string(i)});
  }
  // "id2" gets a check mark. "id9" is open too, but being ninth it still gets no row, so an open
  // computer does not jump the limit.
  inputs.viewer->open = {"id2", "id9"};
  const auto lines = describe(StatusMenu::rows(inputs));
  const std::vector<std::string> expected = {"Connect to a Computer…",
                                             "  Mac 1 [ ]",
                                             "  Mac 2 [x]",
                                             "  Mac 3 [ ]",
                                             "  Mac 4 [ ]",
                                             "  Mac 5 [ ]",
                                             "  Mac 6 [ ]",
                                             "  Mac 7 [ ]",
                                             "  Mac 8 [ ]",
                                             "---"};
  // The comparison covers ten lines from the header on. The separator directly after "Mac 8" is
  // what proves that the ninth was left out.
  const auto first = std::find(lines.begin(), lines.end(), expected.front());
  ASSERT_NE(first, lines.end());
  EXPECT_EQ(std::vector<std::string>(first, first + expected.size()), expected);
}

TEST_F(StatusMenuTest, BuildsTheFirstMenuAtOnceAndCoalescesLaterChanges) {
  EXPECT_EQ(menuTitles().front(), "Waiting for your phone");
  EXPECT_EQ(item.trayIcon().toolTip(), "Vembarlow");
  EXPECT_TRUE(item.menu().toolTipsVisible());
  // Uses up any work left from construction, so the pending count below comes from the changes
  // alone.
  host.queue->runUntilIdle();

  host.state().link = FakeHostUi::link("Pixel");
  host.state().devices = std::vector<PairedDevice>{device("Pixel", {})};
  updater.available = std::string("2.0");
  updater.canCheck = true;
  // The icon follows the link at once; the menu waits for the next pass, which rebuilds once.
  EXPECT_TRUE(item.showsLinked());
  EXPECT_EQ(menuTitles().front(), "Waiting for your phone");
  // Four changes, to the link, the devices and two updater values, share a single scheduled
  // rebuild.
  EXPECT_EQ(host.queue->pending(), 1u);
  host.queue->runUntilIdle();
  EXPECT_EQ(menuTitles(),
            (std::vector<std::string>{"Linked · Pixel", "---", "Open Vembarlow", "Disconnect Phone",
                                      "Send to Phone…", "---", "Install Vembarlow 2.0…",
                                      "Settings…", "About Vembarlow", "Quit Vembarlow"}));
  EXPECT_TRUE(menuAction("Install Vembarlow 2.0…")->isEnabled());
  EXPECT_EQ(menuAction("Send to Phone…")->toolTip(), "Or drop files on the Vembarlow window");

  // A change after the rebuild must schedule another one; if the coalescing stayed latched, the
  // menu would keep its old first row.
  host.state().link = std::nullopt;
  EXPECT_FALSE(item.showsLinked());
  host.queue->runUntilIdle();
  EXPECT_EQ(menuTitles().front(), "Waiting for your phone");
}

// With nothing linked, files go to the first device that links: the send row promises the phone
// only while every paired device is one, and follows the pairings.
TEST_F(StatusMenuTest, WithNothingLinkedTheSendRowPromisesThePhoneOnlyWhenOnlyPhonesArePaired) {
  host.state().devices = std::vector<PairedDevice>{device("Pixel", {})};
  host.queue->runUntilIdle();
  ASSERT_NE(menuAction("Send to Phone…"), nullptr);
  EXPECT_EQ(menuAction("Send to Phone…")->toolTip(),
            "They go to your phone the next time it links");

  // One computer among the paired devices is enough to change the promise, because it could be the
  // first to link.
  host.state().devices = std::vector<PairedDevice>{device("Pixel", {}), device("Desk", "linux")};
  host.queue->runUntilIdle();
  // The old row must be gone, not merely joined by the new one.
  EXPECT_EQ(menuAction("Send to Phone…"), nullptr);
  ASSERT_NE(menuAction("Send to a Device…"), nullptr);
  EXPECT_EQ(menuAction("Send to a Device…")->toolTip(), "They go to the first device that links");
}

TEST_F(StatusMenuTest, PhoneRowsFollowTheComposedFeature) {
  host.phoneComposed = true;
  host.state().link = FakeHostUi::link("Pixel");
  host.phoneScreen() = PhoneScreen(Kind::sharing);
  host.queue->runUntilIdle();
  EXPECT_NE(menuAction("Show Phone Window"), nullptr);
  // The queue is not run between the two clicks, so the menu gets no pass in which to rebuild
  // before the second lookup.
  menuAction("Stop Showing Phone")->trigger();
  menuAction("Show Phone Window")->trigger();
  EXPECT_EQ(host.phoneStops, 1);
  EXPECT_EQ(host.phoneShows, 1);
}

TEST_F(StatusMenuTest, NamesKeepTheirAmpersands) {
  host.state().link = FakeHostUi::link("Tom & Jerry", "linux");
  host.queue->runUntilIdle();
  // The row keeps the plain name. Qt treats a single "&" in an action's text as a shortcut marker
  // and shows "&&" as one ampersand, so the doubling belongs to the Qt menu only.
  EXPECT_EQ(item.rows().front().title, "Tom & Jerry is viewing this computer");
  EXPECT_EQ(menuTitles().front(), "Tom && Jerry is viewing this computer");
  EXPECT_NE(menuAction("Disconnect Tom && Jerry"), nullptr);
  EXPECT_NE(menuAction("Send to Tom && Jerry…"), nullptr);
}

TEST_F(StatusMenuTest, RowsRunTheirCommands) {
  host.state().link = FakeHostUi::link("Pixel");
  host.queue->runUntilIdle();
  const struct {
    const char* title;
    // A pointer to the counter member lets one loop read a different counter for each title.
    const int FakeHostUi::*count;
  } cases[] = {
      {"Open Vembarlow", &FakeHostUi::windowShows}, {"Disconnect Phone", &FakeHostUi::disconnects},
      {"Send to Phone…", &FakeHostUi::fileChoices}, {"Settings…", &FakeHostUi::settingsShows},
      {"About Vembarlow", &FakeHostUi::aboutShows}, {"Quit Vembarlow", &FakeHostUi::quits},
  };
  for (const auto& c : cases) {
    // The titles hold "…", which is not ASCII, so they are decoded as UTF-8 before the comparison.
    QAction* action = menuAction(QString::fromUtf8(c.title));
    ASSERT_NE(action, nullptr) << c.title;
    action->trigger();
    // The counters are never reset, so exactly 1 also catches an earlier command in the list that
    // raised a later one's counter.
    EXPECT_EQ(host.*(c.count), 1) << c.title;
  }
  // The disabled header and the check item of a build that is not public do nothing.
  EXPECT_FALSE(menuAction("Linked · Pixel")->isEnabled());
  EXPECT_FALSE(menuAction("Check for Updates…")->isEnabled());
}

TEST_F(StatusMenuTest, IconCentreIsFilledWhileLinkedAndRingedOtherwise) {
  for (int pixels : {18, 36}) {
    // The sample points are given on an 18-unit grid, whatever the image size. At 36 pixels the
    // scale is 2, so the centre (9, 9) is read at pixel (18, 18).
    const qreal scale = pixels / 18.0;
    const QImage linked = StatusItem::iconImage(true, pixels);
    const QImage waiting = StatusItem::iconImage(false, pixels);
    ASSERT_EQ(linked.size(), QSize(pixels, pixels));
    const auto at = [&](const QImage& image, qreal x, qreal y) {
      // The conversion truncates, so at 18 pixels the point 13.5 reads column 13, and at 36 pixels
      // column 27.
      return image.pixelColor(int(x * scale), int(y * scale));
    };
    // The centre: the palette's ink when linked; open (clear) inside the ring otherwise.
    EXPECT_EQ(at(linked, 9, 9).rgb(), Vem::ink().rgb()) << pixels;
    EXPECT_EQ(at(linked, 9, 9).alpha(), 255) << pixels;
    // Limits instead of exact values leave room for antialiasing, which blends the edges of the
    // small shapes.
    EXPECT_LT(at(waiting, 9, 9).alpha(), 80) << pixels;
    // The ring at radius 2, and a dot of the twelve at radius 7 (to the right).
    EXPECT_GT(at(waiting, 11, 9).alpha(), 150) << pixels;
    // The centre is at 9, so a dot at radius 7 to the right lies at x = 9 + 7 = 16.
    EXPECT_GT(at(waiting, 16, 9).alpha(), 150) << pixels;
    // Only the larger image can resolve this point: 17.25 becomes column 34 there, two past the
    // dot's sample at 32, while at 18 pixels it would fall on column 17, right beside the dot's
    // sample at 16.
    if (pixels == 36) {
      // A dark halo just outside a dot, so that the icon holds on a light panel.
      const QColor halo = at(linked, 17.25, 9);
      EXPECT_GT(halo.alpha(), 100);
      EXPECT_LT(halo.lightness(), 40);
    }
    // Nothing between the centre disc and the dots.
    EXPECT_EQ(at(linked, 13.5, 9).alpha(), 0) << pixels;
    // The file name includes the size, so the images of the two passes are kept apart.
    testing::keepImageOnFailure(linked, "status-icon-linked-" + std::to_string(pixels));
    testing::keepImageOnFailure(waiting, "status-icon-waiting-" + std::to_string(pixels));
  }
}

}  // namespace
}  // namespace tessaranth::ui
