/*
 * Checks the updates panel: its phone row, its row for this computer and its row on how the app
 * itself updates. The fixture shows one panel over a fake host and a real updater; tests then
 * assign fields of the host's state and read the rows back, so the panel has to follow each change
 * while it is on show. The phone row depends on four inputs together (link, release, delivery and
 * delivered build), which a table of cases runs through. The changelog button is checked through a
 * counter that its callback raises.
 */
#include "ui/updates_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "support/ui/fake_host_ui.h"
#include "ui/app_updater.h"
#include "ui/legend.h"
#include "ui/main_layout.h"
#include "ui/main_window.h"
#include "ui/panel_divider.h"
#include "ui/panel_row.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using testing::FakeHostUi;

// The size is the same 8,000,000 bytes that the deliveries in the phone row cases use as their
// total.
UpdateSource::Release release(std::int64_t build, const std::string& version) {
  UpdateSource::Release r;
  r.build = build;
  r.version = version;
  r.size = 8'000'000;
  return r;
}

// A build of 0 stands for a phone that doesn't report one; the version text is still set then.
HostLink phone(int build, const std::string& version) {
  HostLink link = FakeHostUi::link("Pixel");
  link.phoneBuild = build;
  link.phoneVersion = version;
  return link;
}

// The version is made from the build, so entry(42, ...) is "1.42". The panel's detail is expected
// to show the title, not this version.
ChangelogEntry entry(std::int64_t build, const std::string& title) {
  ChangelogEntry e;
  e.version = "1." + std::to_string(build);
  e.build = build;
  e.title = title;
  return e;
}

class UpdatesPanelTest : public ::testing::Test {
 protected:
  UpdatesPanelTest() {
    // Palette and size are set before the panel is shown, and the events are then run, so each
    // test starts with a panel that is laid out.
    panel.setPalette(MainWindow::darkPalette());
    panel.resize(480, panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
  }

  FakeHostUi host;
  AppUpdater updater;
  int changelogs = 0;
  // Declared last on purpose: the panel takes host and updater and its callback writes to
  // changelogs, so all three must be built before it and destroyed after it.
  UpdatesPanel panel{host, updater, [this] { ++changelogs; }};
};

// The phone row in each case of a build that the package manager updates.
TEST_F(UpdatesPanelTest, ThePhoneRowFromLinkReleaseAndDelivery) {
  struct Case {
    std::string name;
    std::optional<HostLink> link;
    std::optional<UpdateSource::Release> release;
    std::optional<HostDelivery> delivery;
    std::int64_t delivered;
    QColor light;
    bool lit;
    QString detail;
    std::optional<QColor> version;  // the phone's version at the end, in this colour
    std::optional<QString> sending;
  };
  // The phone's build is compared with the release's: 120 against 125 is amber and waits, 125 or
  // 130 is green and up to date. deliveredBuild 125 equals the release, so the text changes to "is
  // on Pixel", though the light stays amber until the phone runs it. A linked computer counts as
  // no phone. Build 0 gives an amber light and version, but the text used when no phone is linked.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, 0, Vem::green(), false,
       "Updates reach your phone through this computer.", std::nullopt, std::nullopt},
      {"a release, no link", std::nullopt, release(125, "2.5"), std::nullopt, 0, Vem::green(), true,
       "2.5 is ready. Your phone gets it the next time it links.", std::nullopt, std::nullopt},
      {"an older phone", phone(120, "2.0"), release(125, "2.5"), std::nullopt, 0, Vem::amber(),
       true, "2.5 is ready for Pixel.", Vem::amber(), std::nullopt},
      {"delivering", phone(120, "2.0"), release(125, "2.5"),
       HostDelivery{"2.5", 3'000'000, 8'000'000}, 0, Vem::amber(), true,
       "Sending 2.5 to Pixel\u2026", std::nullopt, "Sending 37%"},
      {"delivered", phone(120, "2.0"), release(125, "2.5"), std::nullopt, 125, Vem::amber(), true,
       "2.5 is on Pixel. It installs when you leave Vembarlow there.", Vem::amber(), std::nullopt},
      {"up to date", phone(125, "2.5"), release(125, "2.5"), std::nullopt, 0, Vem::green(), true,
       "Up to date on Pixel.", Vem::ink(), std::nullopt},
      {"newer than the release", phone(130, "3.0"), release(125, "2.5"), std::nullopt, 0,
       Vem::green(), true, "Up to date on Pixel.", Vem::ink(), std::nullopt},
      {"a phone, no release", phone(120, "2.0"), std::nullopt, std::nullopt, 0, Vem::green(), true,
       "Up to date on Pixel.", Vem::ink(), std::nullopt},
      {"a computer", FakeHostUi::link("Studio", "linux"), release(125, "2.5"), std::nullopt, 0,
       Vem::green(), true, "2.5 is ready. Your phone gets it the next time it links.", std::nullopt,
       std::nullopt},
      {"a phone that reports no build", phone(0, "2.0"), release(125, "2.5"), std::nullopt, 0,
       Vem::amber(), true, "2.5 is ready. Your phone gets it the next time it links.", Vem::amber(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One panel serves all the cases, so each must also undo what the last one showed. All four
    // fields are assigned every time, which keeps a delivery or delivered build from leaking into
    // the next case.
    HostState& state = host.state();
    state.link = c.link;
    state.phoneRelease = c.release;
    state.delivery = c.delivery;
    state.deliveredBuild = c.delivered;
    QApplication::processEvents();
    PanelRow& row = panel.phoneRow();
    EXPECT_EQ(row.title(), "Phone app");
    EXPECT_EQ(row.light(), c.light);
    EXPECT_EQ(row.isLit(), c.lit);
    EXPECT_EQ(row.detail(), c.detail);
    // isVisibleTo asks whether the widget would show if the panel does, so the answer doesn't
    // depend on the panel's own state on the display.
    EXPECT_EQ(panel.phoneVersion().isVisibleTo(&panel), c.version.has_value());
    if (c.version) {
      // Both dereferences rely on the table: every case that expects a version also has a link
      // made by phone(), which sets phoneVersion.
      EXPECT_EQ(panel.phoneVersion().text(), QString::fromStdString(*c.link->phoneVersion));
      EXPECT_EQ(panel.phoneVersion().palette().color(QPalette::WindowText), *c.version);
      EXPECT_EQ(panel.phoneVersion().font().family(), Vem::doto(20).family());
    }
    EXPECT_EQ(panel.sendingCaption().isVisibleTo(&panel), c.sending.has_value());
    EXPECT_EQ(panel.deliveryMeter().isVisibleTo(&panel), c.sending.has_value());
    if (c.sending) {
      EXPECT_EQ(panel.sendingCaption().text(), *c.sending);
      // The label keeps its text as written and the capitals belong to how it is drawn, so the two
      // are checked apart.
      EXPECT_EQ(Legend::shown(panel.sendingCaption().text()), c.sending->toUpper());
      // 3,000,000 of 8,000,000 is 0.375. The meter takes the exact fraction while the caption cuts
      // it down to a whole 37.
      EXPECT_DOUBLE_EQ(panel.deliveryMeter().value(), 0.375);
      EXPECT_EQ(panel.deliveryMeter().segments(), 16);
      EXPECT_EQ(panel.deliveryMeter().width(), 96);
    }
    // Version and sending caption share the trailing widget, which should take no room when
    // neither is there.
    EXPECT_EQ(row.trailing()->isVisibleTo(&panel), c.version.has_value() || c.sending.has_value());
  }
}

TEST_F(UpdatesPanelTest, PercentagesNeverDivideByZero) {
  // Each case is sent, size, percent. 29 of 100 catches a calculation in doubles: 29 / 100 * 100
  // comes out just under 29 and would be cut to 28. With size 0 the result is 0 if nothing was
  // sent and 100 if something was, and a negative count gives 0.
  const std::vector<std::tuple<std::int64_t, std::int64_t, int>> cases = {
      {3'000'000, 8'000'000, 37},
      {29, 100, 29},
      {0, 0, 0},
      {0, 100, 0},
      {100, 100, 100},
      {-5, 100, 0},
      {7, 0, 100},
      {1, 3, 33}};
  for (const auto& [sent, size, percent] : cases) {
    EXPECT_EQ(UpdatesPanel::deliveryPercent(HostDelivery{"2.5", sent, size}), percent)
        << sent << " of " << size;
  }
  // A package of size 0 on its way: 0 % and an empty meter.
  host.state().link = phone(120, "2.0");
  host.state().phoneRelease = release(125, "2.5");
  host.state().delivery = HostDelivery{"2.5", 0, 0};
  // Read right after the assignment, with no turn of the event loop, so the caption must already
  // be up to date.
  EXPECT_EQ(panel.sendingCaption().text(), "Sending 0%");
  EXPECT_EQ(panel.deliveryMeter().value(), 0.0);
}

TEST_F(UpdatesPanelTest, ThisComputersRowAndTheChangelogButton) {
  PanelRow& row = panel.computerRow();
  EXPECT_EQ(row.title(), "This computer");
  EXPECT_EQ(row.light(), Vem::green());
  EXPECT_TRUE(row.isLit());
  EXPECT_EQ(panel.computerVersion().text(), "1.2.3");
  EXPECT_EQ(panel.computerVersion().font().family(), Vem::doto(20).family());
  EXPECT_EQ(panel.changelogButton().toolTip(), "What changed in each release");
  EXPECT_FALSE(panel.changelogButton().isPrimary());

  // An empty changelog: no button to press, and the version as the detail.
  EXPECT_FALSE(panel.changelogButton().isEnabled());
  // The fallback detail, used when no changelog entry belongs to this build.
  EXPECT_EQ(row.detail(), "Vembarlow 1.2.3");

  host.state().changelog = std::vector<ChangelogEntry>{entry(43, "Later"), entry(42, "Faster")};
  EXPECT_TRUE(panel.changelogButton().isEnabled());
  // The title comes from entry 42, the running build, although 43 is first in the list and newer.
  EXPECT_EQ(row.detail(), "Faster");
  // This build's entry without a title gives an empty detail.
  host.state().changelog = std::vector<ChangelogEntry>{entry(42, "")};
  // An entry that is found but has no title is still used; the fallback is for a missing entry
  // only.
  EXPECT_EQ(row.detail(), "");
  host.state().changelog = std::vector<ChangelogEntry>{entry(41, "Older")};
  // Entry 41 is for another build, so the fallback returns. The list isn't empty, though, which
  // keeps the button enabled for the click below; a disabled button would ignore it.
  EXPECT_EQ(row.detail(), "Vembarlow 1.2.3");

  QTest::mouseClick(&panel.changelogButton(), Qt::LeftButton, {},
                    panel.changelogButton().rect().center());
  EXPECT_EQ(changelogs, 1);
}

TEST_F(UpdatesPanelTest, AnOwnBuildSaysHowItUpdatesAndOffersNothingToPress) {
  // Everything below holds for a build that isn't public, so the test stops here on any other.
  ASSERT_FALSE(AppUpdater::isPublicBuild());
  PanelRow& row = panel.appUpdatesRow();
  EXPECT_EQ(row.detail(), "Your own build: it updates together with your phone app.");
  EXPECT_EQ(row.light(), Vem::green());
  EXPECT_TRUE(row.isLit());
  EXPECT_EQ(row.trailing(), nullptr);
  // Three rows: no automatic-install row.
  std::vector<QWidget*> rows;
  // Collects the rows in layout order, leaving the dividers out. A spacer or nested layout has no
  // widget and would be added as a null pointer, which makes the comparison below fail.
  for (int i = 0; i < panel.contentLayout()->count(); ++i) {
    QWidget* item = panel.contentLayout()->itemAt(i)->widget();
    if (!dynamic_cast<PanelDivider*>(item)) rows.push_back(item);
  }
  EXPECT_EQ(rows, (std::vector<QWidget*>{&panel.phoneRow(), &panel.computerRow(),
                                         &panel.appUpdatesRow()}));
  // MainLayout counts the rows from the state without looking at the panel, so the two have to
  // agree.
  EXPECT_EQ(MainLayout::rows(Section::updates, MainLayout::inputs(host.state(), false)), 3);
}

TEST_F(UpdatesPanelTest, PeerTextIsShownAsWritten) {
  HostLink odd = phone(120, "<b>2.0</b>");
  odd.name = "<i>Pixel</i>";
  host.state().link = odd;
  host.state().phoneRelease = release(125, "2.5");
  // The format needs its own check: a QLabel returns the text it was given from text() even when
  // it draws it as rich text, which its default format would do for these tags.
  EXPECT_EQ(panel.phoneVersion().textFormat(), Qt::PlainText);
  EXPECT_EQ(panel.phoneVersion().text(), "<b>2.0</b>");
  // The device name also comes from the other side and lands in the middle of a sentence, again
  // with its tags intact.
  EXPECT_EQ(panel.phoneRow().detail(), "2.5 is ready for <i>Pixel</i>.");
}

}  // namespace
}  // namespace tessaranth::ui
