/*
 * Drives the debug interpreter with text lines against a real viewer window and session, then
 * checks the session's state, the messages on a scripted link, the window's size and the log. The
 * fixture runs a line, drains the queues and returns what was logged meanwhile, so results can be
 * read at once. State carries over from line to line within a test, and several tables count on
 * that. Tests that look for messages on the link bring the session online first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/line_pace.h"
#include "diagnosticsui/viewer_debug.h"
#include "session/clipboard_content.h"
#include "support/logged_lines.h"
#include "viewer_debug_rig.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/viewer_window.h"
#include "viewerwindow/viewer_window_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::ViewerWindowRig;

// The debug commands over a real viewer window and its session, in virtual time.
class ViewerDebugSessionTest : public ::testing::Test {
 protected:
  ViewerDebugSessionTest() : debug(std::weak_ptr<ViewerController>(), rig.session.main, target()) {}

  // The rig's window.
  ViewerDebug::FindTarget target() {
    // Returns nothing once the controller is gone or closed, which the interpreter reports as a
    // missing viewer window. Otherwise the target carries the controller's handle, and the resize
    // callback holds a copy of its own.
    return [this]() -> std::optional<ViewerDebug::Target> {
      if (!rig.controller || rig.controller->closed()) return std::nullopt;
      auto controller = rig.controller;
      return ViewerDebug::Target{
          controller, &controller->window(), &controller->remote(), rig.session.session,
          [controller](QSize size) { return controller->setContentSize(size); }};
    };
  }

  // Every line the command logs.
  std::vector<std::string> run(const std::string& line) {
    // Without a prefix every logged line comes back, not just the interpreter's own; the checks
    // that a password or clipboard text stays out of the log depend on that. The queues run inside
    // the capture so that lines logged by queued work count too.
    return test::loggedLines([&] {
      debug.run(line);
      rig.session.run();
    });
  }
  ViewerSession& session() { return rig.viewer(); }
  // What the link holds of one type since its last take(). Reading does not clear it, so a test
  // that wants just the newest messages calls take() first.
  std::vector<test::ScriptedSessionLink::Sent> sent(MsgType type) {
    return rig.session.link->of(type);
  }

  ViewerWindowRig rig;
  // Declared after the rig it uses when constructed, and so destroyed before it.
  ViewerDebug debug;
};

// `count` files that wait for the host, as the session publishes them.
std::vector<FileItem> waitingFiles(int count) {
  std::vector<FileItem> waiting;
  for (int i = 0; i < count; ++i) {
    waiting.push_back(FileItem{"w" + std::to_string(i), "w", 1, 0, true, FileItem::State::waiting(),
                               std::nullopt});
  }
  return waiting;
}

// An empty text is found in any line, so callers must not ask for one: the answer would be true as
// soon as anything was logged. With no lines the answer is false.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The window starts out visible, so the first off is a change and the repeat is not. Just the
// exact word off hides it: OFF counts as on, which is why the last row logs that the picture is
// back.
TEST_F(ViewerDebugSessionTest, VisibleTellsTheSessionOnlyOfAChange) {
  const struct {
    std::string line;
    std::optional<std::string> logged;
  } cases[] = {
      {"visible off", "viewer: Studio's window is hidden: picture paused"},
      {"visible off", std::nullopt},
      {"visible", "viewer: Studio's window is visible: picture on"},
      {"visible", std::nullopt},
      {"visible off", "viewer: Studio's window is hidden: picture paused"},
      {"visible OFF", "viewer: Studio's window is visible: picture on"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    for (const auto& line : run(c.line)) {
      if (line.find("'s window is ") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.logged ? std::vector<std::string>{*c.logged} : std::vector<std::string>{})
        << c.line;
  }
}

// The rows build on one another, and each states all three settings, so a command that touches a
// neighbour's setting fails too. Lowercase off switches off; OFF or yes switches on. An unknown,
// missing or miscapitalized mode falls back to mirror, and the rows before those set fit or extend
// so that the fall shows.
TEST_F(ViewerDebugSessionTest, SwitchesAndModeAreCaseSensitive) {
  const struct {
    std::string line;
    bool audio;
    bool shortcuts;
    DisplayMode mode;
  } cases[] = {
      {"audio off", false, false, DisplayMode::mirror},
      {"audio OFF", true, false, DisplayMode::mirror},
      {"audio off", false, false, DisplayMode::mirror},
      {"audio", true, false, DisplayMode::mirror},
      {"shortcuts yes", true, true, DisplayMode::mirror},
      {"shortcuts off", true, false, DisplayMode::mirror},
      {"mode fit", true, false, DisplayMode::fit},
      {"mode Fit", true, false, DisplayMode::mirror},
      {"mode extend", true, false, DisplayMode::extend},
      {"mode", true, false, DisplayMode::mirror},
      {"mode fit", true, false, DisplayMode::fit},
      {"mode sideways", true, false, DisplayMode::mirror},
  };
  for (const auto& c : cases) {
    run(c.line);
    EXPECT_EQ(session().audio.get(), c.audio) << c.line;
    EXPECT_EQ(session().shortcuts.get(), c.shortcuts) << c.line;
    EXPECT_EQ(session().displayMode.get(), c.mode) << c.line;
  }
}

// Sizes are bytes, not characters: é takes two in UTF-8, so the second row has 6. One space after
// the command is dropped and the rest is kept as typed, which gives 1 + 3 + 2 + 6 = 12 for the
// third.
TEST_F(ViewerDebugSessionTest, PasteboardReportsSizesOnly) {
  const struct {
    std::string line;
    std::string text;
    std::string report;
  } cases[] = {
      {"clip hello", "hello", "viewer debug: pasteboard has 5 bytes of text"},
      {"clip h\u00e9llo", "h\u00e9llo", "viewer debug: pasteboard has 6 bytes of text"},
      {"clip  two  spaces", " two  spaces", "viewer debug: pasteboard has 12 bytes of text"},
      {"clip", "", "viewer debug: pasteboard has 0 bytes of text"},
  };
  for (const auto& c : cases) {
    const auto lines = run(c.line);
    EXPECT_EQ(session().pasteboard()->string().value_or(""), c.text) << c.line;
    EXPECT_EQ(run("pasteboard"), std::vector<std::string>{c.report}) << c.line;
    // The text itself never reaches the log.
    if (!c.text.empty()) {
      EXPECT_FALSE(mentions(lines, c.text)) << c.line;
    }
  }
}

TEST_F(ViewerDebugSessionTest, ClipimagePutsASmallTransparentPng) {
  // The text goes first so the test can see the image replace it rather than join it. The size
  // expected in the report is taken from the PNG actually stored.
  run("clip hello");
  run("clipimage");
  const auto png = session().pasteboard()->data(ClipboardContent::kPNGType);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(ClipboardContent::decodesAsPNG(*png));
  EXPECT_FALSE(session().pasteboard()->string().has_value());
  EXPECT_EQ(run("pasteboard"),
            std::vector<std::string>{"viewer debug: pasteboard has 0 bytes of text, a " +
                                     std::to_string(png->size()) + "-byte PNG"});
}

TEST_F(ViewerDebugSessionTest, FocusSendsTheClipboardAndBlurLetsGo) {
  rig.session.online();
  run("clip hello");
  run("focus");
  EXPECT_TRUE(session().isKey());
  EXPECT_EQ(sent(MsgType::clipboardIn).size(), 1u);
  run("keydown");
  // Drops the key-down from the link's list, so what remains after the blur is the release of the
  // key still held.
  rig.session.link->take();
  run("blur");
  EXPECT_FALSE(session().isKey());
  EXPECT_EQ(sent(MsgType::key), (std::vector<test::ScriptedSessionLink::Sent>{
                                    {byteOf(MsgType::key), ViewerMsg::key(4, KeyState::up, 0)}}));
}

TEST_F(ViewerDebugSessionTest, UnlockSendsThePasswordAndNeverLogsIt) {
  rig.session.online();
  const auto lines = run("unlock my secret");
  EXPECT_EQ(sent(MsgType::unlock), (std::vector<test::ScriptedSessionLink::Sent>{
                                       {byteOf(MsgType::unlock), bytesOf("my secret")}}));
  EXPECT_FALSE(mentions(lines, "secret"));
  // Without a password nothing is sent: the count stays at the one from before.
  run("unlock");
  EXPECT_EQ(sent(MsgType::unlock).size(), 1u);
}

// Fractions are cut, so 38.7 sends 38, and the bare command sends 1. The numbers 0, 39 and 255 fit
// a byte but send nothing, and are not called bad values; 256 and -1 do not fit one and are
// refused.
TEST_F(ViewerDebugSessionTest, ActionsByNumber) {
  rig.session.online();
  const struct {
    std::string line;
    std::optional<std::uint8_t> sent;
    bool refused = false;
  } cases[] = {
      {"action", 1},
      {"action 0", std::nullopt},
      {"action 39", std::nullopt},
      {"action 38.7", 38},
      {"action 255", std::nullopt},
      {"action 256", std::nullopt, true},
      {"action -1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    rig.session.link->take();
    const auto lines = run(c.line);
    std::vector<test::ScriptedSessionLink::Sent> expected;
    if (c.sent) expected.push_back({byteOf(MsgType::action), Bytes{*c.sent}});
    EXPECT_EQ(sent(MsgType::action), expected) << c.line;
    EXPECT_EQ(mentions(lines, "viewer debug: bad value " + c.line), c.refused) << c.line;
  }
}

TEST_F(ViewerDebugSessionTest, SendCutsAtBarsAndDropsEmptyPieces) {
  run("send alpha.missing||beta.missing|");
  const std::string notice = session().notice.get().value_or("");
  EXPECT_NE(notice.find("alpha.missing"), std::string::npos) << notice;
  EXPECT_NE(notice.find("beta.missing"), std::string::npos) << notice;
  // Cleared so that a notice found after the bare command could come from that command alone.
  session().notice.set(std::nullopt);
  run("send");
  EXPECT_EQ(session().notice.get(), std::nullopt);
}

// An empty list logs nothing. The transfers are set directly, so no real copying runs and the
// figures hold still. The error text is printed in quotes, while quotes in a file name are printed
// as they are.
TEST_F(ViewerDebugSessionTest, FilesListsEachTransfer) {
  EXPECT_EQ(run("files"), std::vector<std::string>{});
  FileItem in{"i1", "report.pdf", 1000, 250, false, FileItem::State::sending(), std::nullopt};
  FileItem out{"o2",        "a \"b\".txt", 10, 0, true, FileItem::State::failed("Disk full"),
               std::nullopt};
  session().transfers.set({in, out});
  EXPECT_EQ(run("files"), (std::vector<std::string>{
                              "viewer files: \u2190 report.pdf sending 250/1000",
                              "viewer files: \u2192 a \"b\".txt failed(\"Disk full\") 0/10"}));
}

// Before the link is up the readings are zero or defaults, so the whole line can be compared. Once
// online just its beginning is checked, with rfind at position 0 as a starts-with test.
TEST_F(ViewerDebugSessionTest, StatsReportsTheReadoutUnchanged) {
  const std::string caps =
      "HostCaps(buttons: false, gestures: false, release: false, keyRepeat: false, "
      "clipboardImage: false, takeover: false, pieces: false)";
  EXPECT_EQ(run("stats"),
            std::vector<std::string>{"viewer debug: connecting 0x0  0 fps, capture\u2192decoded 0 "
                                     "ms (p95 0), rtt 0.00 ms, 0.0 Mbps, caps " +
                                     caps + ", cursor none visible true, mirrors false"});
  rig.session.online();
  const auto lines = run("stats");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("viewer debug: online(relayed: false, address: \"192.0.2.7\") ", 0), 0u)
      << lines[0];
}

// The bare size command sets 1200 × 760, and a refused size leaves the window as it was. Close has
// to come last: after it the target lookup returns nothing, and even stats is answered with the
// missing window.
TEST_F(ViewerDebugSessionTest, DropSizeAndClose) {
  run("drop");
  EXPECT_EQ(rig.session.link->drops(), 1);
  EXPECT_EQ(run("size 900 500"), std::vector<std::string>{"viewer debug: size 900x500"});
  EXPECT_EQ(rig.window().size(), QSize(900, 500));
  EXPECT_EQ(run("size"), std::vector<std::string>{"viewer debug: size 1200x760"});
  EXPECT_EQ(rig.window().size(), QSize(1200, 760));
  EXPECT_EQ(run("size 1e9 500"), std::vector<std::string>{"viewer debug: bad value size 1e9 500"});
  EXPECT_EQ(rig.window().size(), QSize(1200, 760));
  run("close");
  EXPECT_EQ(rig.closes, 1);
  EXPECT_TRUE(rig.controller->closed());
  EXPECT_EQ(run("stats"), std::vector<std::string>{"viewer debug: no viewer window for stats"});
}

// In mirror mode the picture's shape holds the window: the width asked for, the height of the
// picture below the bar, never below the window's minimum; the line says the size set.
TEST_F(ViewerDebugSessionTest, SizeInMirrorModeKeepsThePicturesShapeAndTheMinimum) {
  rig.session.online();
  rig.session.picture();
  ASSERT_TRUE(rig.controller->aspectLocked());
  const ScreenSize video = rig.viewer().videoSize.get();
  const int bar = rig.window().content().y();
  for (const std::string line : {"size 800 600", "size 300.7 200.9", "size 1000 10"}) {
    const auto lines = run(line);
    const QSize size = rig.window().size();
    EXPECT_EQ(lines, std::vector<std::string>{"viewer debug: size " + std::to_string(size.width()) +
                                              "x" + std::to_string(size.height())})
        << line;
    EXPECT_GE(size.width(), ViewerWindow::kMinimumWidth) << line;
    EXPECT_GE(size.height(), ViewerWindow::kMinimumHeight) << line;
    // The height asked for has no say here: size 1000 10 ends 1000 wide, with a height below the
    // bar of 1000 × video height / video width, in whole pixels.
    EXPECT_EQ(size.height() - bar, size.width() * video.height / video.width) << line;
  }
  EXPECT_EQ(rig.window().size().width(), 1000);
  run("mode fit");
  EXPECT_EQ(run("size 800 600"), std::vector<std::string>{"viewer debug: size 800x600"});
}

// However large the size asked for, the window with its frame stays within the available area
// of its screen (the rig's primary, 1440 × 900), in the picture's shape while locked; the line
// says the size the window took.
TEST_F(ViewerDebugSessionTest, SizeNeverGoesBeyondTheScreensAvailableArea) {
  rig.session.online();
  rig.session.picture();
  const ScreenSize video = rig.viewer().videoSize.get();
  const int bar = rig.window().content().y();
  // Fit must come second: the check after the loop relies on it being the mode left behind, since
  // mirror would hold the picture's shape and need not fill the area.
  for (const std::string mode : {"mirror", "fit"}) {
    run("mode " + mode);
    for (const std::string line :
         {"size 100000 100000", "size 16777215 16777215", "size 5000 600", "size 1000 5000"}) {
      SCOPED_TRACE(mode + ", " + line);
      const auto lines = run(line);
      const QSize size = rig.window().size();
      EXPECT_EQ(lines,
                std::vector<std::string>{"viewer debug: size " + std::to_string(size.width()) +
                                         "x" + std::to_string(size.height())});
      EXPECT_LE(rig.window().frameGeometry().width(), 1440);
      EXPECT_LE(rig.window().frameGeometry().height(), 900);
      if (mode == "mirror") {
        EXPECT_EQ(size.height() - bar, size.width() * video.height / video.width);
      }
    }
  }
  // Unlocked, the window takes the whole area and no less.
  run("size 100000 100000");
  EXPECT_EQ(rig.window().frameGeometry().size(), QSize(1440, 900));
}

// "send" queues regular files only, at most as many as may wait; the rest get a line each way.
TEST_F(ViewerDebugSessionTest, SendSkipsWhatIsNoFileAndBoundsTheWaitingOnes) {
  rig.session.online();
  const std::filesystem::path folder = rig.session.folder.path();
  // A fifo and /dev/zero both have a path but cannot be read like a file: opening a fifo to read
  // normally blocks until a writer comes, and /dev/zero never ends.
  const std::filesystem::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(folder / "one.txt") << "one"; }
  const auto debugLines = [&](const std::string& line) {
    std::vector<std::string> lines;
    for (auto& logged : run(line)) {
      if (logged.rfind("viewer debug: ", 0) == 0) lines.push_back(std::move(logged));
    }
    return lines;
  };
  auto lines = debugLines("send /dev/zero|" + fifo.string() + "|" + (folder / "one.txt").string() +
                          "|" + (folder / "none.txt").string());
  EXPECT_EQ(lines, std::vector<std::string>{"viewer debug: not sent: /dev/zero (not a regular "
                                            "file), " +
                                            fifo.string() + " (not a regular file), " +
                                            (folder / "none.txt").string() +
                                            " (No such file or directory)"});
  // The session still names what it refused.
  const std::string notice = session().notice.get().value_or("");
  EXPECT_NE(notice.find("zero"), std::string::npos) << notice;
  EXPECT_NE(notice.find("none.txt"), std::string::npos) << notice;
  // 64 wait already: one more is not queued, and the line says so at once.
  session().transfers.set(waitingFiles(64));
  // The same file that passed a moment ago is refused now, so the reason is the count of waiting
  // files and not the file.
  lines = debugLines("send " + (folder / "one.txt").string());
  EXPECT_EQ(lines, std::vector<std::string>{
                       "viewer debug: 1 file(s) not queued: 64 already wait, at most 64"});
}

// A script that keeps sending into a full queue, twice a second, reads why from the first refusal
// on, paced as every line a script sets going: a few at once, then one per window that counts the
// others.
TEST_F(ViewerDebugSessionTest, SendingIntoAFullQueueOverAndOverIsToldAtOnceAndPaced) {
  rig.session.online();
  const std::filesystem::path file = rig.session.folder.path() / "one.txt";
  { std::ofstream(file) << "one"; }
  session().transfers.set(waitingFiles(64));
  const std::vector<std::string> lines = test::loggedLines(
      [&] {
        // 20 sends half a second apart fill 10 s, here two pacing windows of 5 s. Those at 0 to 2
        // s are logged and the five at 2.5 to 4.5 s held; the last of these, standing for four
        // more, opens the second window. Four more are then logged and six held.
        for (int i = 0; i < 20; ++i) {
          debug.run("send " + file.string());
          rig.session.advance(500ms);
        }
      },
      "viewer debug");
  const std::string refused = "viewer debug: 1 file(s) not queued: 64 already wait, at most 64";
  // Five in the first window; the last held when it ends, opening the next, which takes four
  // more; the last held when that one ends.
  std::vector<std::string> expected(LinePace::kBurst, refused);
  // The count leaves out the line that carries it: 5 + (1 + 4) + 4 + (1 + 5) = 20, the number of
  // sends.
  expected.push_back(refused + " (4 more)");
  expected.insert(expected.end(), LinePace::kBurst - 1, refused);
  expected.push_back(refused + " (5 more)");
  EXPECT_EQ(lines, expected);
}

// A burst of "send" lines queues no more files than may wait, whether the lists the centre
// publishes come back between the lines or only after them; the files not queued are told paced,
// and what the pace held is told when the interpreter goes.
TEST_F(ViewerDebugSessionTest, SendBoundsABurstOfLinesAndTellsTheRefusalsPaced) {
  // Linked: the centre's own bound for files waiting while nothing is linked does not apply.
  rig.session.online();
  rig.session.advance(ViewerSession::kIntroductionFallback);
  const std::filesystem::path file = rig.session.folder.path() / "one.txt";
  { std::ofstream(file) << "one"; }
  // The cases differ in when the published lists come back. With nothing run in between, the list
  // cannot yet show the files just sent, so it alone would not keep the bound.
  const struct {
    std::string between;
    std::function<void()> run;
  } cases[] = {
      {"nothing", [] {}},
      {"the centre's queue", [&] { rig.session.files.queue->runUntilIdle(); }},
      {"the main queue", [&] { rig.session.main->runUntilIdle(); }},
      {"every queue", [&] { rig.session.run(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("run between lines: " + c.between);
    session().transfers.set({});
    // A fresh interpreter per case starts with an unused pace, and the optional lets the test
    // destroy it at a chosen moment.
    std::optional<ViewerDebug> burst(std::in_place, std::weak_ptr<ViewerController>(),
                                     rig.session.main, target());
    std::vector<std::string> lines = test::loggedLines(
        [&] {
          // 71 is seven past the 64 that may wait. Of the seven refusals five are logged at once
          // and two are held, as the clock is not advanced and the window stays open.
          for (int i = 0; i < 71; ++i) {
            burst->run("send " + file.string());
            c.run();
          }
          rig.session.run();
        },
        "viewer debug");
    const std::string refused = "viewer debug: 1 file(s) not queued: 64 already wait, at most 64";
    EXPECT_EQ(lines, std::vector<std::string>(LinePace::kBurst, refused));
    std::size_t queued = 0;
    for (const FileItem& item : session().transfers.get()) {
      queued += item.toPhone && !item.state.finished();
    }
    EXPECT_EQ(queued, 64u);
    // Destroying the interpreter inside the capture brings out the two held refusals as one line,
    // which carries the last and counts the other.
    lines = test::loggedLines([&] { burst.reset(); }, "viewer debug");
    EXPECT_EQ(lines, std::vector<std::string>{refused + " (1 more)"});
    // The centre lets them go; the list that shows it frees the room again.
    for (const FileItem& item : session().transfers.get())
      rig.session.files.center->cancel(item.id);
    // Drains the queues before the next case sets its empty list, so that no late list from these
    // cancellations arrives in the middle of it.
    rig.session.run();
  }
}

}  // namespace
}  // namespace tessaranth::ui
