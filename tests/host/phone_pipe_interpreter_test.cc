// The phone debug pipe's commands: each word reaches its action in the table's order, numbers that
// do not parse fall through to later commands, answers go to the log only and a secret never does.
#include "host/phone_pipe_interpreter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/png_probe.h"
#include "support/recording_phone_window.h"
#include "support/recording_session.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Nothing reads this constant; it is there for what its initializer does. The lambda runs while
// the file's static objects are set up, ahead of the test bodies, and the last argument of setenv
// replaces a value the environment already has.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// The lines written as info or debug, without the "[host] " mark.
std::vector<std::string> logLines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // A backward search from position 0 can match only at the start of the line, so a mark further
    // in does not count. The mark is 7 characters long, hence substr(7); lines without it are
    // dropped.
    if (line.rfind("[host] ", 0) == 0) lines.push_back(line.substr(7));
  }
  return lines;
}

// A window locator over a fixed set of displays and windows, on a manual queue.
class FakeWindowLocator final : public AppWindowLocator {
 public:
  Executor& queue() override { return queue_; }
  std::vector<DisplayId> pickableDisplays() override { return pickable; }
  std::optional<Frame> frontWindow(std::int32_t) override { return std::nullopt; }
  std::optional<Frame> windowFrame(std::uint32_t window) override {
    const auto found = frames.find(window);
    if (found == frames.end()) return std::nullopt;
    return found->second;
  }
  std::optional<DisplayId> displayFor(const Frame& frame,
                                      const std::vector<DisplayId>& among) override {
    // Keeps the displays that were offered, so a test can check that the choice was limited to the
    // pickable ones.
    asked = among;
    // Only x is looked up, and it must match exactly: with holders[2000] = 2, a frame at x 2000 is
    // on display 2 and one at 2001 is on none.
    const auto found = holders.find(frame.x);
    if (found == holders.end()) return std::nullopt;
    return found->second;
  }

  void run() { queue_.runUntilIdle(); }

  std::vector<DisplayId> pickable;
  std::map<std::uint32_t, Frame> frames;
  std::map<double, DisplayId> holders;  // by a frame's x
  std::vector<DisplayId> asked;

 private:
  ManualQueue queue_;
};

// The actions capture the fixture and read stats, session, window and locator at each call, so a
// test can replace one or set it to null after construction. The state pointer is handed over
// once: tests change what it points to, not the pointer itself.
class PhonePipeInterpreterTest : public ::testing::Test {
 protected:
  PhonePipeInterpreterTest() {
    PhonePipeInterpreter::Actions actions;
    actions.state = state;
    actions.lastStats = [this] { return stats; };
    actions.showPhone = [this] { calls.push_back("show"); };
    actions.stopPhone = [this] { calls.push_back("stop"); };
    actions.disconnect = [this] { calls.push_back("disconnect"); };
    // A missing secret is recorded as "-", which keeps a bare unlock distinct from one that
    // brought a secret.
    actions.unlockPhone = [this](std::optional<std::string> secret, bool remember) {
      calls.push_back("unlock " + secret.value_or("-") + (remember ? " remember" : ""));
    };
    actions.forgetPhoneUnlock = [this] { calls.push_back("forget"); };
    actions.session = [this]() -> std::shared_ptr<ServiceLink> { return session; };
    actions.window = [this]() -> std::shared_ptr<PhoneWindowPort> { return window; };
    actions.windows = [this]() -> std::shared_ptr<AppWindowLocator> { return locator; };
    // Paths are joined with spaces, so a space inside a path looks the same as a break between
    // two. An empty list leaves the bare word "send".
    actions.sendFiles = [this](std::vector<std::filesystem::path> files) {
      std::string call = "send";
      for (const auto& file : files) call += " " + file.string();
      calls.push_back(call);
    };
    actions.cancelTransfer = [this](const std::string& id) { calls.push_back("cancel " + id); };
    commands.emplace(std::move(actions));
  }

  // Runs the line (and the locator's queue) and returns what it logged.
  std::vector<std::string> run(const std::string& line) {
    ::testing::internal::CaptureStderr();
    commands->run(line);
    // The locator's queue has to be emptied before the capture ends, so that whatever a command
    // posts there has run, and logged, by the time the lines are read.
    locator->run();
    return logLines(::testing::internal::GetCapturedStderr());
  }

  void linkTakingImages(bool takes) {
    HostLink link;
    link.id = "session-1";
    link.name = "Pixel";
    link.takesImages = takes;
    state->link = link;
  }

  std::shared_ptr<HostState> state = std::make_shared<HostState>();
  std::string stats;
  std::vector<std::string> calls;
  std::shared_ptr<RecordingSession> session = RecordingSession::make();
  std::shared_ptr<RecordingPhoneWindow> window =
      std::make_shared<RecordingPhoneWindow>(nullptr, [](MsgType, Bytes) {});
  std::shared_ptr<FakeWindowLocator> locator = std::make_shared<FakeWindowLocator>();
  // Optional because the actions are put together in the constructor body. Declared last, it is
  // destroyed first, while the members its actions refer to still exist.
  std::optional<PhonePipeInterpreter> commands;
};

TEST_F(PhonePipeInterpreterTest, EachLineReachesItsActionOrThePhoneWindow) {
  // Each row fills exactly one of the two lists: a line is either taken by an action or handed to
  // the window unchanged.
  struct Case {
    std::string line;
    std::vector<std::string> calls;
    std::vector<std::string> windowLines;
  };
  // unlock splits at runs of spaces, takes only the word "remember" after the secret as the flag
  // and ignores the rest. send splits at each | and drops empty pieces, but keeps spaces inside a
  // path. 4294967296 is 2^32, one more than an unsigned 32-bit window number holds; 2147483648 is
  // 2^31, one more than a signed 32-bit process number holds.
  const std::vector<Case> cases = {
      {"show", {"show"}, {}},
      {"stop", {"stop"}, {}},
      {"disconnect", {"disconnect"}, {}},
      {"forget", {"forget"}, {}},
      {"close", {}, {"closebutton"}},
      {"unlock", {"unlock -"}, {}},
      {"unlock 1234", {"unlock 1234"}, {}},
      {"unlock   1234    remember", {"unlock 1234 remember"}, {}},
      {"unlock 1234 keep", {"unlock 1234"}, {}},
      {"unlock 1234 remember extra", {"unlock 1234 remember"}, {}},
      {"send /tmp/a b.txt|/tmp/c||/d", {"send /tmp/a b.txt /tmp/c /d"}, {}},
      {"send |||", {"send"}, {}},
      // Words are matched whole and case-sensitively; anything else is the window's.
      {"Show", {}, {"Show"}},
      {"shows", {}, {"shows"}},
      {"unlocked", {}, {"unlocked"}},
      {"tap 10 20", {}, {"tap 10 20"}},
      // Numbers that do not parse go on to the later commands, and so to the window.
      {"follow left", {}, {"follow left"}},
      {"follow -3", {}, {"follow -3"}},
      {"follow 4294967296", {}, {"follow 4294967296"}},
      {"followapp 2147483648", {}, {"followapp 2147483648"}},
      {"followapp 12x", {}, {"followapp 12x"}},
      {"macimage", {}, {"macimage"}},  // the link takes no images
  };
  for (const Case& each : cases) {
    // One interpreter and one window serve all rows, so both records are emptied first; otherwise
    // a row would also see what the rows before it left.
    calls.clear();
    window->debugLines.clear();
    run(each.line);
    EXPECT_EQ(calls, each.calls) << each.line;
    EXPECT_EQ(window->debugLines, each.windowLines) << each.line;
    EXPECT_TRUE(session->sent().empty()) << each.line;
  }
}

TEST_F(PhonePipeInterpreterTest, WithoutAWindowOtherLinesAreIgnoredQuietly) {
  // Lines that fall through to the window now have nowhere to go. An empty result from run means
  // that no info or debug line mentions them either.
  window = nullptr;
  for (const char* line : {"tap 10 20", "close", "follow left", "macimage"}) {
    EXPECT_TRUE(run(line).empty()) << line;
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(PhonePipeInterpreterTest, StateAndLogReportToTheLog) {
  struct Case {
    PhoneScreen screen;
    std::uint64_t number;
    bool withWindow;
    std::string line;
  };
  // Without a window the number logged is 0. The reason of an ended screen is printed in quotes,
  // which keeps an empty reason visible.
  const std::vector<Case> cases = {
      {PhoneScreen(PhoneScreen::Kind::sharing), 0, false, "phone screen: sharing window 0"},
      {PhoneScreen(PhoneScreen::Kind::notLinked), 0, false, "phone screen: notLinked window 0"},
      {PhoneScreen::ended("mac"), 77, true, "phone screen: ended(\"mac\") window 77"},
      {PhoneScreen::ended(""), 5, true, "phone screen: ended(\"\") window 5"},
      {PhoneScreen(PhoneScreen::Kind::requesting), 0, true, "phone screen: requesting window 0"},
  };
  // Holds on to the window while the member is null, so later rows can put the same one back and
  // the last check can still read its lines.
  const auto open = window;
  for (const Case& each : cases) {
    state->phoneScreen = each.screen;
    open->number = each.number;
    window = each.withWindow ? open : nullptr;
    EXPECT_EQ(run("state"), std::vector<std::string>{each.line});
  }
  stats = "30 fps, 1.2 Mbps";
  EXPECT_EQ(run("log"), std::vector<std::string>{"phone: 30 fps, 1.2 Mbps"});
  EXPECT_TRUE(open->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, AnUnlockSecretNeverReachesTheLog) {
  const auto logged = run("unlock hunter2 remember");
  EXPECT_EQ(calls, std::vector<std::string>{"unlock hunter2 remember"});
  for (const auto& line : logged) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  // An unlock line that fell through would hand the secret to the window.
  EXPECT_TRUE(window->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, FollowMovesTheStreamToTheDisplayHoldingTheWindow) {
  locator->pickable = {1, 2};
  locator->frames[77] = {2000, 100, 800, 600};
  locator->holders[2000] = 2;
  // Window 77 has its frame at x 2000, which display 2 holds, so the session is told display 2
  // together with the frame's own position and size, unchanged.
  run("follow 77");
  EXPECT_EQ(locator->asked, (std::vector<DisplayId>{1, 2}));
  EXPECT_EQ(session->displayFollows(),
            (std::vector<RecordingSession::DisplayFollow>{{2, 2000, 100, 800, 600}}));
  EXPECT_TRUE(window->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, FollowDoesNothingWithoutADisplayToMoveTo) {
  struct Case {
    std::string name;
    std::vector<DisplayId> pickable;
    std::uint32_t window;
    bool held;
    bool live;
  };
  // Each row takes away one condition: a second display to choose from, a frame for the window
  // number, a display that holds the frame, or a session. The command still counts as taken, so
  // the window gets no line.
  const std::vector<Case> cases = {
      {"one display", {1}, 77, true, true},
      {"no such window", {1, 2}, 78, true, true},
      {"no display holds it", {1, 2}, 77, false, true},
      {"no live session", {1, 2}, 77, true, false},
  };
  const auto live = session;
  for (const Case& each : cases) {
    locator->pickable = each.pickable;
    locator->frames = {{77, {2000, 100, 800, 600}}};
    locator->holders.clear();
    if (each.held) locator->holders[2000] = 2;
    session = each.live ? live : nullptr;
    run("follow " + std::to_string(each.window));
    // Checked on the kept pointer, because the member is null in the last row. The list is not
    // cleared between rows, so it must stay empty throughout.
    EXPECT_TRUE(live->displayFollows().empty()) << each.name;
    EXPECT_TRUE(window->debugLines.empty()) << each.name;
  }
}

TEST_F(PhonePipeInterpreterTest, FollowAppAsksTheSessionToFollowTheProcess) {
  run("followapp 4242");
  // Process numbers are signed, so -7 is accepted here, while follow passes -3 on because it reads
  // an unsigned window number.
  run("followapp -7");
  EXPECT_EQ(session->appFollows(), (std::vector<RecordingSession::AppFollow>{
                                       {4242, Duration::zero(), 600ms},
                                       {-7, Duration::zero(), 600ms},
                                   }));
  session = nullptr;
  // Without a session the command does nothing but is still taken: the line does not go on to the
  // window.
  run("followapp 1");
  EXPECT_TRUE(window->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, MacClipSendsTheRestAsTheComputersClipboard) {
  // Only the space that ends the command word is cut off; the three spaces inside the text must
  // arrive as typed.
  run("macclip hello   wörld");
  // The ö is sent as its two UTF-8 bytes, C3 B6. The message is the bare text, with no length and
  // no closing zero.
  const std::string text = "hello   w\xC3\xB6rld";
  EXPECT_EQ(session->sentOf(MsgType::clipboardOut),
            std::vector<Bytes>{Bytes(text.begin(), text.end())});
  const auto live = session;
  session = nullptr;
  run("macclip gone");
  EXPECT_EQ(live->sent().size(), 1u);
  EXPECT_TRUE(window->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, MacImageSendsABlankSquarePngToALinkThatTakesImages) {
  linkTakingImages(true);
  run("macimage");
  const auto images = session->sentOf(MsgType::clipboardImageOut);
  ASSERT_EQ(images.size(), 1u);
  const auto png = PngProbe::decode(images[0]);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 48);
  EXPECT_EQ(png->height, 48);
  EXPECT_TRUE(png->hasAlpha);
  // Two opposite corners stand for the whole picture; 47 is the last index of a side of 48.
  EXPECT_EQ(png->at(0, 0), PngProbe::Pixel{});
  EXPECT_EQ(png->at(47, 47), PngProbe::Pixel{});

  // The command is taken even while no session can carry it.
  const auto live = session;
  session = nullptr;
  run("macimage");
  EXPECT_EQ(live->sent().size(), 1u);
  EXPECT_TRUE(window->debugLines.empty());

  linkTakingImages(false);
  // When the link takes no images the command is not taken and the line goes on to the window,
  // unlike the case above, where only the session was absent.
  run("macimage");
  EXPECT_EQ(window->debugLines, std::vector<std::string>{"macimage"});
}

FileItem item(std::string id, std::string name, FileItem::State state, bool toPhone,
              std::uint64_t done = 0, std::uint64_t size = 10) {
  FileItem made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.state = std::move(state);
  made.toPhone = toPhone;
  made.done = done;
  made.size = size;
  return made;
}

TEST_F(PhonePipeInterpreterTest, CancelEndsOnlyTheFirstRunningTransfer) {
  // The search goes in list order. o1 is done and o2 has failed, so both are passed over; i3 is
  // saving, which counts as running, and is cancelled. o4 is running too but comes later and is
  // left alone.
  state->transfers = std::vector<FileItem>{
      item("o1", "a", FileItem::State::done(), true),
      item("o2", "b", FileItem::State::failed("gone"), true),
      item("i3", "c", FileItem::State::saving(), false),
      item("o4", "d", FileItem::State::sending(), true),
  };
  run("cancel");
  EXPECT_EQ(calls, std::vector<std::string>{"cancel i3"});

  calls.clear();
  // A cancelled transfer is no longer running, so there is nothing to cancel, yet the line is
  // still taken.
  state->transfers = std::vector<FileItem>{item("o5", "e", FileItem::State::cancelled(), true)};
  run("cancel");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(window->debugLines.empty());
}

TEST_F(PhonePipeInterpreterTest, FilesLogsOneLinePerTransfer) {
  // The arrow points right for a transfer to the phone and left for one from it. The rows also
  // cover a size beyond 32 bits, a size of zero, and a line break in a name, which becomes U+FFFD
  // so that each transfer stays on one line.
  state->transfers = std::vector<FileItem>{
      item("o1", "report.pdf", FileItem::State::sending(), true, 4096, 10000),
      item("i2", "photo.jpg", FileItem::State::failed("The disk is full."), false, 0, 5000000000),
      item("o3", "notes.txt", FileItem::State::waiting(), true, 0, 0),
      item("i4", "bad\nname", FileItem::State::saving(), false, 1, 2),
  };
  EXPECT_EQ(run("files"), (std::vector<std::string>{
                              "files: → report.pdf sending 4096/10000",
                              "files: ← photo.jpg failed(\"The disk is full.\") 0/5000000000",
                              "files: → notes.txt waiting 0/0",
                              "files: ← bad\uFFFDname saving 1/2",
                          }));
  state->transfers = std::vector<FileItem>{};
  EXPECT_TRUE(run("files").empty());
}

}  // namespace
}  // namespace tessaranth::test
