// One window state drawn off screen into a PNG file.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "diagnosticsui/snapshot.h"
#include "host/preview_states.h"
#include "support/temp_folder.h"
#include "support/ui/fake_host_ui.h"
#include "support/ui/fake_viewer_port.h"
#include "support/ui/ui_render.h"
#include "ui/changelog_view.h"
#include "ui/main_window.h"
#include "ui/offscreen_render.h"

namespace tessaranth {
namespace {

using ui::testing::FakeHostUi;
using ui::testing::FakeViewerPort;

// A file that cannot be opened reads as an empty string, so the test that compares two drawings
// first asserts that the bytes are not empty; otherwise two missing files would count as equal.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wires fakes into one SnapshotSources and records what Snapshot asks of them. The sources point
// at the fixture's own members and their callbacks capture `this`, so each test gets its own set
// and nothing in `sources` may be used after the fixture is gone.
class WindowSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.phoneComposed = true;
    folder.write("changelog.json",
                 R"({"entries":[{"version":"2.5","build":42,"date":"2026-11-02","title":"Files",)"
                 R"("added":["Files go both ways"]},{"version":"2.4","build":40,)"
                 R"("date":"2026-10-01","title":"Older"}]})");
    previews.clock = &host.queue->clock();
    previews.version = host.versionText;
    previews.build = host.buildNumber;
    previews.changelog = folder / "changelog.json";

    sources.host = &host;
    // The name is recorded before the host state is filled, which lets a test see the name that
    // was asked for even where it differs from the state drawn: "changelog" asks for "linked".
    sources.previewHost = [this](const std::string& name) {
      hostStates.push_back(name);
      preview(name, host.state(), previews);
    };
    sources.viewer = &viewer;
    // Both branches assign a whole list, so no hosts are carried over from the state drawn before.
    sources.previewViewer = [this](bool empty) {
      viewerEmpty.push_back(empty);
      if (empty) {
        viewer.state().hosts = std::vector<ViewerHost>();
      } else {
        viewer.state().hosts = std::vector<ViewerHost>{
            FakeViewerPort::host("c3", "Studio Mac mini"),
            FakeViewerPort::host("e5", "Workshop PC", std::string("linux"), std::string("gnome"))};
      }
    };
    sources.updater = &updater;
    sources.nav = &nav;
    sources.print = [this](const std::string& line) { lines.push_back(line); };
    sources.complain = [this](const std::string& line) { complaints.push_back(line); };
  }

  // Draws `state` at `size` into a file of the folder and reads the picture back.
  QImage draw(const std::string& state, SnapshotOptions::Size size,
              const std::string& name = "picture.png") {
    // The result is dropped here. If nothing was written and no earlier file has that name, the
    // QImage comes back null, which the tests' isNull checks catch.
    Snapshot::window(state, size, folder / name, sources);
    return QImage(QString::fromStdString((folder / name).string()));
  }

  // The main window's own height at `width` for the state that was drawn last.
  int ownHeight(int width) {
    // Measures a second window built on the same host, viewer and nav. Its height follows from the
    // state the last draw() left in them, so this has to be called after draw(), not before.
    ui::MainWindow::Options options;
    options.updater = &updater;
    options.viewer = &viewer;
    options.snapshotWidth = width;
    ui::MainWindow window(host, nav, std::move(options));
    window.fitSnapshotHeight();
    return window.height();
  }

  // Members are destroyed in reverse order, so the folder, the fakes and the previews outlive the
  // sources that refer to them. `previews.clock` points into the host's queue as well.
  test::TempFolder folder{"snapshot-window"};
  FakeHostUi host;
  FakeViewerPort viewer;
  ui::AppUpdater updater;
  ui::MainWindowNav nav;
  PreviewSources previews;
  SnapshotSources sources;
  std::vector<std::string> hostStates;
  std::vector<bool> viewerEmpty;
  std::vector<std::string> lines;
  std::vector<std::string> complaints;
};

TEST_F(WindowSnapshotTest, MainWindowIsTwoPixelsPerPointAtTheGivenWidth) {
  struct Case {
    std::string state;
    SnapshotOptions::Size size;
    int pixelsWide;
    int pixelsHigh;  // 0: twice the view's own height
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A height of 0, -5 or NaN asks for the view's own height, while a positive one is taken as
  // given: 780 points make 1560 pixels, and 200 make 400.
  const std::vector<Case> cases = {
      {"pair", {560, 0}, 1120, 0},      {"linked", {600, 780}, 1200, 1560},
      {"linked", {600, 0}, 1200, 0},    {"linked", {600, -5}, 1200, 0},
      {"sharing", {600, nan}, 1200, 0}, {"updates", {1040, 0}, 2080, 0},
      {"pair", {760, 200}, 1520, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + std::to_string(c.size.width) + "x" +
                 std::to_string(c.size.height));
    const QImage picture = draw(c.state, c.size);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), c.pixelsWide);
    // Pixels are halved to get the width in points and the height is doubled back: 1120 pixels
    // measure a window 560 points wide.
    const int expectedHeight = c.pixelsHigh ? c.pixelsHigh : 2 * ownHeight(c.pixelsWide / 2);
    EXPECT_EQ(picture.height(), expectedHeight);
    if (!c.pixelsHigh) {
      // The expected height comes from the same window code as the picture, so both could shrink
      // together unnoticed. This floor of 500 points rules that out.
      EXPECT_GT(picture.height(), 1000);
    }
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(WindowSnapshotTest, ATallCutShowsTheTopOfTheViewOverItsOwnHeight) {
  const QImage full = draw("pair", {600, 0}, "full.png");
  const QImage top = draw("pair", {600, 300}, "top.png");
  ASSERT_FALSE(full.isNull());
  ASSERT_EQ(top.size(), QSize(1200, 600));
  // QImage equality also compares the pixel format, so the crop is converted first. The first 300
  // points of the full picture are its top 600 pixel rows.
  EXPECT_EQ(top, full.copy(0, 0, 1200, 600).convertToFormat(top.format()));
  // Taller than the view: the picture has the cut's height.
  const QImage tall = draw("pair", {600, full.height() / 2.0 + 100}, "tall.png");
  // Halving goes back from pixels to points, so 100 extra points become 200 extra pixels: a full
  // picture 1400 high gives a cut of 800 points and a picture 1600 high.
  EXPECT_EQ(tall.height(), full.height() + 200);
}

TEST_F(WindowSnapshotTest, EachStateHandsItsSampleToTheHostAndTheViewer) {
  struct Case {
    std::string state;
    std::string hostState;
    bool viewerEmpty;
  };
  // "changelog" is the one row whose host sample has another name, and "setup" the one with an
  // empty viewer. A name that is not known reaches the host unchanged.
  const std::vector<Case> cases = {
      {"setup", "setup", true},        {"pair", "pair", false},
      {"changelog", "linked", false},  {"connect", "connect", false},
      {"misspelt", "misspelt", false}, {"viewer", "viewer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    hostStates.clear();
    viewerEmpty.clear();
    draw(c.state, {600, 0});
    // Comparing with a list of one also proves that the host's callback ran exactly once for the
    // drawing, which is why both lists are cleared for each case.
    EXPECT_EQ(hostStates, std::vector<std::string>{c.hostState});
    EXPECT_EQ(viewerEmpty, std::vector<bool>{c.viewerEmpty});
    EXPECT_EQ(viewer.state().hosts->empty(), c.viewerEmpty);
  }
  // "setup" lays out the setup panel: nothing paired, nothing granted.
  draw("setup", {600, 0});
  // "setup" is drawn again just above because the last row of the table left the host in the
  // "viewer" sample.
  EXPECT_TRUE(host.needsSetup());
}

TEST_F(WindowSnapshotTest, AnUnknownStateDrawsTheMainWindowWithThatName) {
  const QImage unknown = draw("misspelt", {600, 0}, "misspelt.png");
  // Any other name is the linked phone with its transfers.
  const QImage phone = draw("phone", {600, 0}, "phone.png");
  ASSERT_FALSE(unknown.isNull());
  EXPECT_EQ(unknown.width(), 1200);
  EXPECT_EQ(unknown.size(), phone.size());
  // Read after both drawings, so this describes the sample that "phone" left in the host.
  ASSERT_TRUE(host.state().link->has_value());
  EXPECT_EQ(host.state().transfers->size(), 3u);
}

TEST_F(WindowSnapshotTest, FixedViewsKeepTheirOwnSizeWhateverTheSize) {
  for (const std::string state : {"connect", "changelog"}) {
    // A width of 0 is refused for the main window but gives these views their natural size. The
    // sizes below, even a negative width with a NaN height, must change nothing.
    const QImage natural = draw(state, {0, 0}, state + "-natural.png");
    ASSERT_FALSE(natural.isNull()) << state;
    for (const SnapshotOptions::Size size :
         {SnapshotOptions::Size{800, 600}, SnapshotOptions::Size{600, 0},
          SnapshotOptions::Size{-1, std::numeric_limits<double>::quiet_NaN()}}) {
      EXPECT_EQ(draw(state, size, state + "-sized.png").size(), natural.size()) << state;
    }
  }
  EXPECT_EQ(draw("connect", {0, 0}).width(), 2 * 520);
  EXPECT_EQ(draw("changelog", {0, 0}).size(), QSize(2 * 560, 2 * 640));
  EXPECT_TRUE(lines.empty());
}

// The window's height is its content's at each width: the footer ends the picture, 24 points
// (the column's margin) above its bottom, however much the wrapped texts need at that width.
TEST_F(WindowSnapshotTest, TheMainWindowEndsUnderItsFooterAtEveryWidth) {
  for (const std::string state : {"pair", "linked", "setup", "updates"}) {
    std::vector<int> heights;
    for (const int width : {560, 700, 900, 1040}) {
      SCOPED_TRACE(state + " at " + std::to_string(width));
      const QImage picture = draw(state, {static_cast<double>(width), 0});
      ui::MainWindow::Options options;
      options.updater = &updater;
      options.viewer = &viewer;
      options.snapshotWidth = width;
      // Built with the same options as in ownHeight(), but kept alive here so that its footer can
      // be measured.
      ui::MainWindow window(host, nav, std::move(options));
      window.fitSnapshotHeight();
      // Drawn as the picture is: the nested layouts take the window's size.
      ui::renderOffscreen(window, 1.0);
      const ui::FooterView& footer = window.footer();
      // The footer's own bottom edge is translated into window coordinates, since the footer may
      // sit inside nested widgets.
      const int footerBottom = footer.mapTo(&window, QPoint(0, footer.height())).y();
      EXPECT_EQ(window.height(), footerBottom + 24);
      EXPECT_EQ(picture.height(), 2 * window.height());
      heights.push_back(window.height());
    }
    // Narrower, the texts wrap onto more lines: never shorter.
    EXPECT_TRUE(std::is_sorted(heights.rbegin(), heights.rend())) << state;
  }
}

TEST_F(WindowSnapshotTest, ChangelogShowsTheLinkedSampleWithTheHostsBuildAsBothBuilds) {
  const QImage picture = draw("changelog", {0, 0});
  ASSERT_TRUE(host.state().link->has_value());
  ASSERT_EQ(host.state().changelog->size(), 2u);
  // Renders the view directly at two pixels per point from the changelog that draw() left in the
  // host, so draw() has to come first.
  const auto render = [this](std::optional<std::int64_t> phoneBuild) {
    ui::ChangelogView view(host.state().changelog.get(), host.buildNumber, phoneBuild, {}, nullptr,
                           true);
    return ui::renderOffscreen(view, 2.0);
  };
  const QImage both = render(host.buildNumber);
  EXPECT_EQ(picture, both.convertToFormat(picture.format()));
  // Without a phone build the picture must differ. This shows that the equality above really
  // depends on the second build being passed.
  EXPECT_NE(picture, render(std::nullopt).convertToFormat(picture.format()));
}

TEST_F(WindowSnapshotTest, AFileThatCannotBeWrittenIsNamedOnTheErrorLineAndFails) {
  folder.write("a-file", "in the way");
  struct Case {
    std::filesystem::path to;
    std::string why;
  };
  // Each target fails for a different reason: a missing parent, a regular file used as a folder,
  // and a folder where the file should go. The system's own words for the error must reach the
  // line.
  const std::vector<Case> cases = {
      {folder / "no-such-folder" / "pair.png", "No such file or directory"},
      {folder / "a-file" / "pair.png", "Not a directory"},
      {folder.path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    for (const std::string state : {"pair", "connect", "changelog"}) {
      SCOPED_TRACE(c.to.string() + " " + state);
      complaints.clear();
      EXPECT_FALSE(Snapshot::window(state, {600, 0}, c.to, sources));
      EXPECT_EQ(complaints, std::vector<std::string>{"snapshot: could not write " + c.to.string() +
                                                     " (" + c.why + ")"});
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder"));
  EXPECT_TRUE(lines.empty());
  // The same sources draw well once the target can be written, so the failures before leave
  // nothing behind that blocks a later drawing.
  EXPECT_TRUE(Snapshot::window("pair", {600, 0}, folder / "pair.png", sources));
  EXPECT_TRUE(std::filesystem::exists(folder / "pair.png"));
}

TEST_F(WindowSnapshotTest, WhatCannotBeRenderedPrintsOneLineAndWritesNothing) {
  struct Case {
    std::string state;
    SnapshotOptions::Size size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Unlike the height, the width has no fallback: zero, negative, NaN and infinite widths are
  // refused. A side of 9000 points is refused in either direction.
  const std::vector<Case> cases = {
      {"pair", {0, 0}},   {"pair", {-600, 0}}, {"pair", {nan, 0}},
      {"pair", {inf, 0}}, {"pair", {9000, 0}}, {"pair", {600, 9000}},
  };
  for (const Case& c : cases) {
    lines.clear();
    const auto file = folder / "empty.png";
    EXPECT_FALSE(Snapshot::window(c.state, c.size, file, sources));
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    // The line carries the bare file name, not the whole path as the line for a failed write does.
    EXPECT_EQ(lines, std::vector<std::string>{"snapshot: nothing rendered for empty.png"});
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  // An empty view.
  lines.clear();
  QWidget empty;
  empty.resize(0, 0);
  Snapshot::write(empty, std::nullopt, folder / "nothing.png", sources);
  EXPECT_EQ(lines, std::vector<std::string>{"snapshot: nothing rendered for nothing.png"});
  EXPECT_FALSE(std::filesystem::exists(folder / "nothing.png"));
}

TEST_F(WindowSnapshotTest, DrawingAgainReplacesTheFileWithTheSameBytes) {
  for (const std::string state : {"pair", "sharing", "connect", "changelog"}) {
    const auto file = folder / (state + ".png");
    Snapshot::window(state, {600, 0}, file, sources);
    const std::string first = bytesOf(file);
    ASSERT_FALSE(first.empty()) << state;
    // Equal bytes show that the file is replaced rather than appended to, and that nothing varying
    // between two runs, such as the time, gets into the picture.
    Snapshot::window(state, {600, 0}, file, sources);
    EXPECT_EQ(bytesOf(file), first) << state;
  }
}

}  // namespace
}  // namespace tessaranth
