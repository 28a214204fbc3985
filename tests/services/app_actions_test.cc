/*
 * Drives AppActions with fakes on virtual time and checks, for each request, the reply and when it
 * comes, what is asked of the desktop, the follows and the list refresh. reset() builds the rig
 * afresh and wires the launcher, the raiser, the refresh and the no-input switch to lambdas that
 * read scripted answers and record their arguments in the fixture. A test scripts its case, sends
 * a request, mostly through actAndTime(), which steps the shared clock until a reply turns up, and
 * then compares the records. Scripting has to follow reset(), which puts the default answers back.
 */
#include "services/app_actions.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_desktop_layer.h"
#include "support/fake_workspace.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;
using test::FakeDesktopLayer;
using test::FakeWorkspace;
using test::ManualClock;
using test::ManualQueue;
using test::RecordingEventSink;
using test::RecordingSession;
using test::TempFolder;
using Follow = RecordingSession::AppFollow;
using Request = FakeDesktopLayer::Request;

constexpr std::int32_t kEditor = 100;  // in front; two windows, the first takes WM_DELETE_WINDOW
constexpr std::int32_t kViewer = 200;  // behind; one window that does not
constexpr std::uint32_t kEditorMain = 0x100001;
constexpr std::uint32_t kEditorTool = 0x100002;
constexpr std::uint32_t kViewerMain = 0x200001;
// The pid the scripted launcher reports for a start that succeeds. It differs from the pids of
// both running apps, so a follow of 777 can only come from a launch.
constexpr std::int32_t kStartedPid = 777;

// One running app as the workspace lists it. Its pid and window ids have to match those given to
// client(), since the snapshot says which windows an app has and the desktop model says what each
// window takes.
WorkspaceApp app(std::int32_t pid, const std::string& id, const std::string& name,
                 std::vector<std::uint32_t> windows) {
  WorkspaceApp a;
  a.pid = pid;
  a.identity.bundleId = id;
  a.identity.name = name;
  a.regular = true;
  a.windows = std::move(windows);
  return a;
}

// The same window from the desktop layer's side. deleteWindow decides whether quit may ask it:
// true for kEditorMain, which gets the one close request, false for kViewerMain, so quitting the
// viewer fails.
DesktopClient client(std::uint32_t window, std::int32_t pid, bool deleteWindow) {
  DesktopClient c;
  c.window = window;
  c.pid = pid;
  c.deleteWindow = deleteWindow;
  return c;
}

// Names an app by pid, bundle id or path; what is left out stays absent. window and title keep
// AppRequest's own defaults, which the raiser test sees arrive as -1 and no title.
AppRequest request(std::optional<std::int32_t> pid, std::optional<std::string> bundleId = {},
                   std::optional<std::string> path = {}) {
  AppRequest r;
  r.pid = pid;
  r.bundleId = std::move(bundleId);
  r.path = std::move(path);
  return r;
}

// The encoded reply a test expects, so comparisons cover the whole message. Mind the order: logged
// comes last here but before the message in AppResult.
Bytes result(const std::string& op, const std::string& name, bool ok,
             std::optional<std::string> message = {}, bool logged = false) {
  return AppsMsg::result(AppResult{op, name, ok, logged, std::move(message)});
}

// What the launcher was asked to start.
struct Launched {
  std::vector<std::string> arguments;
  // Absent when the entry has no Path key, as with the Shell entry.
  std::optional<std::filesystem::path> folder;
  bool quiet = false;
  // Lets EXPECT_EQ compare whole lists of launches, so a wrong folder or quiet flag fails a test
  // just as a wrong argument does.
  bool operator==(const Launched&) const = default;
};

// Public: the table's set-up steps reach into it.
class AppActionsTest : public ::testing::Test {
 public:
  void SetUp() override { reset(); }

  // A fresh rig: queues, workspace, desktop, session, injector and scripted answers.
  void reset() {
    // The three queues share this one clock, so delayed work on each of them falls due by the same
    // virtual time.
    clock = std::make_shared<ManualClock>();
    main = std::make_shared<ManualQueue>(clock, "tessaranth.main");
    work = std::make_shared<ManualQueue>(clock, "tessaranth.apps");
    inputQueue = std::make_shared<ManualQueue>(clock, "tessaranth.input");
    workspace = std::make_shared<FakeWorkspace>();
    layer = std::make_shared<FakeDesktopLayer>();
    session = RecordingSession::make();
    inputDisabled = false;
    launchAnswer = {kStartedPid, 0};
    raiseFinds = true;
    frontAt.reset();
    frontPid.reset();
    launched.clear();
    raised.clear();
    refreshes.clear();

    // The folder itself outlives reset(), so the entries are written again under the same names.
    // They cover a plain app, one with a localized name, a field code and a working folder, one
    // that needs a terminal, and one with no Exec line.
    apps.write("org.example.Editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n");
    apps.write("org.example.Paint.desktop",
               "[Desktop Entry]\nType=Application\nName=Paint\nName[de]=Malen\n"
               "Exec=paint --new-window %U\nPath=/srv/paint\n");
    apps.write("org.example.Shell.desktop",
               "[Desktop Entry]\nType=Application\nName=Shell\nExec=shell-app\nTerminal=true\n");
    apps.write("org.example.Empty.desktop", "[Desktop Entry]\nType=Application\nName=Empty\n");

    snapshot.windowManager = true;
    snapshot.apps = {app(kEditor, "org.example.Editor", "Editor", {kEditorMain, kEditorTool}),
                     app(kViewer, "org.example.Viewer", "Viewer", {kViewerMain})};
    // Set again each time because snapshot is a member that setFront() changes: after the case
    // that brings the viewer forward, the next one must start with the editor in front.
    snapshot.front = kEditor;
    workspace->setSnapshot(snapshot);
    DesktopModel model;
    model.windowManager = true;
    model.supported.set(static_cast<std::size_t>(EwmhAtom::netActiveWindow));
    model.clients = {client(kEditorMain, kEditor, true), client(kEditorTool, kEditor, false),
                     client(kViewerMain, kViewer, false)};
    // Bottom to top: the editor's tool window (a utility) is its topmost, yet the window that
    // makes it an app is the one to activate.
    model.clients[1].type = WindowType::utility;
    model.stacking = {kViewerMain, kEditorMain, kEditorTool};
    layer->setModel(model);
    workspace->setDesktop(layer);

    auto sinkOwned = std::make_unique<RecordingEventSink>();
    // The injector takes ownership of the sink on the next line, so this raw pointer is how the
    // tests read the recorded events. It is good only while that injector lives and is replaced
    // together with it.
    sink = sinkOwned.get();
    input = InputInjector::make(inputQueue, std::move(sinkOwned));

    // The members are given by position, so their order must follow the declaration of
    // Dependencies. The lambdas read launchAnswer, raiseFinds and inputDisabled when they are
    // called, not now, so a test can still change them after reset().
    AppActions::Dependencies deps{
        main,
        work,
        workspace,
        input,
        AppEntryLookup(ApplicationFolders({apps.path()}), {"de"}),
        [this](const std::vector<std::string>& arguments, const DetachedOptions& options) {
          launched.push_back({arguments, options.folder, options.quiet});
          return launchAnswer;
        },
        [this](std::int32_t pid, std::int64_t index, const std::optional<std::string>& title) {
          raised.push_back({pid, index, title});
          return raiseFinds;
        },
        [this](Duration after, bool windows) { refreshes.emplace_back(after, windows); },
        [this] { return inputDisabled; },
    };
    actions = AppActions::make(std::move(deps));
  }

  // Runs the three queues until none has work left.
  void drain() {
    // Work on one queue can post to another, so rounds go on until one in which none of the three
    // ran anything. The sum matters: with || a busy first queue would keep the others from running
    // in that round.
    while (main->runUntilIdle() + work->runUntilIdle() + inputQueue->runUntilIdle() > 0) {
    }
  }

  void advance(Duration d) {
    const auto target = clock->now() + d;
    // Pending work runs first because it may set timers that fall due before the target. Each
    // fired timer is followed by a drain for the same reason, so a chain of checks plays out
    // within one call.
    drain();
    while (clock->fireNext(target)) drain();
    // The last timer may fire short of the target, or there may be none; this moves the clock the
    // rest of the way.
    clock->advanceTo(target);
    drain();
  }

  // Changes which app the workspace reports in front. An activate request on the fake desktop
  // doesn't do that by itself, so a test has to script it, usually through frontAt and frontPid.
  void setFront(std::optional<std::int32_t> pid) {
    snapshot.front = pid;
    workspace->setSnapshot(snapshot);
  }

  // Acts, and tells when the reply came: -1 before act() returned, else the virtual
  // milliseconds after it (nothing within 5 s).
  std::optional<int> actAndTime(MsgType type, AppRequest r) {
    const auto start = clock->now();
    actions->act(session, type, std::move(r));
    // -1 and 0 are different promises. No queue has run yet here, so a reply can only have been
    // sent from inside act(). One found in the loop's first pass, which moves the clock by
    // nothing, took queued work but no waiting.
    if (!session->sentOf(MsgType::appResult).empty()) return -1;
    for (int ms = 0; ms <= 5000; ms += 10) {
      // The front changes just before the clock steps onto that millisecond: with frontAt at 250
      // the clock goes from 240 to 250 with the viewer already in front, and the reply is found at
      // 300. The loop counts in tens, so frontAt must be a multiple of 10 to be met at all.
      if (frontAt && ms == *frontAt) setFront(frontPid);
      advance(ms == 0 ? Duration{} : 10ms);
      if (!session->sentOf(MsgType::appResult).empty()) {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count());
      }
    }
    return std::nullopt;
  }

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ManualQueue> main;
  std::shared_ptr<ManualQueue> work;
  std::shared_ptr<ManualQueue> inputQueue;
  std::shared_ptr<FakeWorkspace> workspace;
  std::shared_ptr<FakeDesktopLayer> layer;
  std::shared_ptr<RecordingSession> session;
  // Kept so that setFront() can alter one field and publish the rest unchanged.
  WorkspaceSnapshot snapshot;
  TempFolder apps{"app-actions"};
  RecordingEventSink* sink = nullptr;
  std::shared_ptr<InputInjector> input;
  std::shared_ptr<AppActions> actions;

  // The scripted answers and what was asked.
  bool inputDisabled = false;
  // A pid and an errno value: {777, 0} is a start that worked, {0, ENOENT} one that failed.
  DetachedChild launchAnswer;
  bool raiseFinds = true;
  std::optional<int> frontAt;  // the virtual millisecond at which frontPid comes forward
  std::optional<std::int32_t> frontPid;
  std::vector<Launched> launched;
  std::vector<std::tuple<std::int32_t, std::int64_t, std::optional<std::string>>> raised;
  std::vector<std::pair<Duration, bool>> refreshes;
};

// Rows list only what departs from the defaults. Together they fix when the list is refreshed: not
// where no app is found, in no-input mode or under Wayland, but after an attempt, even one that
// failed.
TEST_F(AppActionsTest, RepliesAndTheirTiming) {
  const std::vector<std::pair<Duration, bool>> refreshed = {{400ms, true}};
  // What a request leaves behind besides its reply: by default nothing asked of the desktop, no
  // follow, and the list refreshed.
  struct Case {
    const char* what;
    MsgType type;
    AppRequest request;
    std::optional<int> replyAt;  // -1: before act() returned
    Bytes reply;
    // In the order asked. A request here doesn't mean success: the viewer that stays behind has
    // its activate request and still a failed reply.
    std::vector<Request> requests = {};
    // The app with two durations. An activate that worked is followed with 0 s and 600 ms, an open
    // with 0 s and 4 s; a row whose reply is a failure has none.
    std::vector<Follow> follows = {};
    bool refresh = true;
    std::function<void(AppActionsTest&)> setup = [](AppActionsTest&) {};
  };
  // An app already in front is seen at once, so activate answers inside act(); one that stays
  // behind is given up on at 2100 ms. Raise and open go through a queue first, so their earliest
  // time is 0 even for the front app.
  const std::vector<Case> cases = {
      {.what = "activate of the front app answers before act returns",
       .type = MsgType::appActivate,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("activate", "Editor", true),
       .requests = {{Request::Kind::activate, kEditorMain}},
       .follows = {{kEditor, 0s, 600ms}}},
      {.what = "a pid that is gone gives way to the running bundle id",
       .type = MsgType::appActivate,
       .request = request(4321, "org.example.Editor"),
       .replyAt = -1,
       .reply = result("activate", "Editor", true),
       .requests = {{Request::Kind::activate, kEditorMain}},
       .follows = {{kEditor, 0s, 600ms}}},
      {.what = "an app that comes forward is answered at the next check",
       .type = MsgType::appActivate,
       .request = request(kViewer),
       .replyAt = 300,
       .reply = result("activate", "Viewer", true),
       .requests = {{Request::Kind::activate, kViewerMain}},
       .follows = {{kViewer, 0s, 600ms}},
       .setup =
           [](AppActionsTest& t) {
             t.frontAt = 250;
             t.frontPid = kViewer;
           }},
      {.what = "an app that never comes forward is answered after 2.1 s",
       .type = MsgType::appActivate,
       .request = request(kViewer),
       .replyAt = 2100,
       .reply = result("activate", "Viewer", false, "Viewer didn't come to the front."),
       .requests = {{Request::Kind::activate, kViewerMain}}},
      {.what = "neither pid nor bundle id",
       .type = MsgType::appActivate,
       .request = request(std::nullopt),
       .replyAt = -1,
       .reply = result("activate", "The app", false, "The app isn't open any more."),
       .refresh = false},
      {.what = "a bundle id that does not run names the app",
       .type = MsgType::appHide,
       .request = request(std::nullopt, "org.example.Gone"),
       .replyAt = -1,
       .reply = result("hide", "org.example.Gone", false, "org.example.Gone isn't open any more."),
       .refresh = false},
      {.what = "no-input mode with only a pid logs and performs nothing",
       .type = MsgType::appQuit,
       .request = request(4321),
       .replyAt = -1,
       .reply = result("quit", "The app", true, std::nullopt, true),
       .refresh = false,
       .setup = [](AppActionsTest& t) { t.inputDisabled = true; }},
      {.what = "no-input mode comes before the X layer's answer",
       .type = MsgType::appActivate,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("activate", "Editor", true, std::nullopt, true),
       .refresh = false,
       .setup =
           [](AppActionsTest& t) {
             // Both obstacles are set at once to fix their order: the expected reply is ok with
             // logged true, where the X layer's answer would be a failure.
             t.inputDisabled = true;
             t.workspace->setUnavailable(XUnavailable{XUnavailable::Reason::wayland, ""});
           }},
      {.what = "under Wayland the X layer's sentence is the answer",
       .type = MsgType::appQuit,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("quit", "Editor", false, "not available on Wayland"),
       .refresh = false,
       .setup =
           [](AppActionsTest& t) {
             t.workspace->setUnavailable(XUnavailable{XUnavailable::Reason::wayland, ""});
           }},
      {.what = "hide iconifies every window",
       .type = MsgType::appHide,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("hide", "Editor", true),
       .requests = {{Request::Kind::iconify, kEditorMain}, {Request::Kind::iconify, kEditorTool}}},
      {.what = "hide without a window manager is refused",
       .type = MsgType::appHide,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("hide", "Editor", false),
       .setup = [](AppActionsTest& t) { t.layer->setModel(DesktopModel{}); }},
      {.what = "quit asks only the window that takes WM_DELETE_WINDOW",
       .type = MsgType::appQuit,
       .request = request(kEditor),
       .replyAt = -1,
       .reply = result("quit", "Editor", true),
       .requests = {{Request::Kind::close, kEditorMain}}},
      {.what = "quit of an app whose windows cannot be asked",
       .type = MsgType::appQuit,
       .request = request(kViewer),
       .replyAt = -1,
       .reply = result("quit", "Viewer", false,
                       "Viewer didn't quit. It may be busy, or asking you something.")},
      {.what = "newWindow of an app that never comes forward posts nothing",
       .type = MsgType::appNewWindow,
       .request = request(kViewer),
       .replyAt = 2100,
       .reply = result("newWindow", "Viewer", false,
                       "Viewer didn't come to the front, so no new window."),
       .requests = {{Request::Kind::activate, kViewerMain}}},
      {.what = "raise found but not in front answers ok without a follow",
       .type = MsgType::appWindowRaise,
       .request = request(kViewer),
       .replyAt = 2100,
       .reply = result("raise", "Viewer", true)},
      {.what = "raise of the front app's window follows at once",
       .type = MsgType::appWindowRaise,
       .request = request(kEditor),
       .replyAt = 0,
       .reply = result("raise", "Editor", true),
       .follows = {{kEditor, 0s, 600ms}}},
      {.what = "raise of a window that is gone",
       .type = MsgType::appWindowRaise,
       .request = request(kEditor),
       .replyAt = 0,
       .reply = result("raise", "Editor", false, "That window is gone."),
       .setup = [](AppActionsTest& t) { t.raiseFinds = false; }},
      {.what = "open with nothing to open",
       .type = MsgType::appOpen,
       .request = request(std::nullopt),
       .replyAt = 0,
       .reply = result("open", "The app", false, "The app isn't on this computer any more."),
       .refresh = false},
      {.what = "open of an app that runs activates it",
       .type = MsgType::appOpen,
       .request = request(std::nullopt, "org.example.Editor"),
       .replyAt = 0,
       .reply = result("open", "Editor", true),
       .requests = {{Request::Kind::activate, kEditorMain}},
       .follows = {{kEditor, 0s, 4s}}},
      {.what = "open of a path outside the applications folders",
       .type = MsgType::appOpen,
       .request = request(std::nullopt, std::nullopt, "/tmp/x.desktop"),
       .replyAt = 0,
       .reply = result("open", "The app", false, "The app isn't on this computer any more."),
       .refresh = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so without this the records, scripted answers and front app of
    // one row would leak into the next.
    reset();
    c.setup(*this);
    EXPECT_EQ(actAndTime(c.type, c.request), c.replyAt);
    EXPECT_EQ(session->sentOf(MsgType::appResult), std::vector<Bytes>{c.reply});
    // When the reply came inside act(), no queue has run by now, so the requests, follows and
    // refresh compared here must also have been made before act() returned.
    EXPECT_EQ(layer->requests(), c.requests);
    EXPECT_EQ(session->appFollows(), c.follows);
    EXPECT_EQ(refreshes, (c.refresh ? refreshed : std::vector<std::pair<Duration, bool>>{}));
    // No row may type a key or start a program: newWindow never finds its app in front here, and
    // open finds either a running app or no entry.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(launched.empty());
    // Nothing is left waiting: one reply per request.
    advance(5s);
    EXPECT_EQ(session->sentOf(MsgType::appResult).size(), 1u);
  }
}

TEST_F(AppActionsTest, NewWindowPostsCommandNAsOneItemOnTheInputQueueOnceInFront) {
  EXPECT_EQ(actAndTime(MsgType::appNewWindow, request(kEditor)), -1);
  // The reply came before any queue ran, as the editor was in front already. The input queue has
  // to run before the sink is read.
  drain();
  EXPECT_EQ(session->sentOf(MsgType::appResult),
            std::vector<Bytes>{result("newWindow", "Editor", true)});
  EXPECT_EQ(session->appFollows(), (std::vector<Follow>{{kEditor, 500ms, 1500ms}}));
  // The injector turns the Mac's Command+N into Control+N.
  constexpr int kXControlL = 37, kXN = 57;
  // Control goes down first and up last, so N is pressed and released while it is held.
  EXPECT_EQ(sink->events(),
            (std::vector<test::SinkEvent>{test::KeyDown(kXControlL), test::KeyDown(kXN),
                                          test::KeyUp(kXN), test::KeyUp(kXControlL)}));
  // A key left down would change whatever is typed next.
  EXPECT_TRUE(sink->keysDown().empty());
}

TEST_F(AppActionsTest, RaiseHandsTheWindowIndexAndTitleToTheRaiser) {
  auto withWindow = request(kEditor);
  withWindow.window = 2;
  withWindow.title = "Report";
  // Both requests are made before any queue runs, so the test also checks that they reach the
  // raiser in the order made. The second names no window and must arrive as -1 with an absent
  // title.
  actions->act(session, MsgType::appWindowRaise, withWindow);
  actions->act(session, MsgType::appWindowRaise, request(kEditor));
  drain();
  using Raised = std::tuple<std::int32_t, std::int64_t, std::optional<std::string>>;
  EXPECT_EQ(raised, (std::vector<Raised>{{kEditor, 2, "Report"}, {kEditor, -1, std::nullopt}}));
}

// The launcher only records what it is given, so neither paint nor a terminal has to exist. The
// search for a terminal emulator does depend on the process's PATH, which is why that is changed
// around each request.
TEST_F(AppActionsTest, OpenStartsTheEntryOfAnAppThatDoesNotRun) {
  // PATH with or without a terminal emulator, for the entries that run in one.
  TempFolder withTerminal{"path-terminal"};
  withTerminal.write("x-terminal-emulator", "#!/bin/sh\n");
  // A program is found through PATH only if it may be executed. The file's contents don't matter,
  // since nothing runs it.
  std::filesystem::permissions(withTerminal / "x-terminal-emulator",
                               std::filesystem::perms::owner_all);
  // Left empty. The machine's own PATH might hold a terminal emulator and turn the failing case
  // into a success.
  TempFolder withoutTerminal{"path-plain"};
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  // By default PATH has no terminal emulator, the start succeeds and nothing follows.
  struct Case {
    const char* what;
    AppRequest request;
    std::vector<Launched> launched;
    Bytes reply;
    std::vector<Follow> follows = {};
    bool terminalOnPath = false;
    DetachedChild answer = {kStartedPid, 0};
  };
  const auto paint = (apps / "org.example.Paint.desktop").string();
  // The Exec line is paint --new-window %U. With no files to hand over, %U leaves no argument
  // behind, so two are expected; the folder comes from Path=/srv/paint.
  const Launched paintStarted{{"paint", "--new-window"}, std::filesystem::path("/srv/paint"), true};
  // The pid is the one the launcher returned; the workspace snapshot doesn't list the new app.
  const std::vector<Follow> startedFollows = {{kStartedPid, 0s, 4s}};
  // In the first row org.example.Other has no entry, so the app can be found only by its path. The
  // Shell row shows a terminal app's command being built: x-terminal-emulator and -e go in front
  // of shell-app. The last two rows fail before the launcher is called, so launched stays empty.
  const std::vector<Case> cases = {
      {.what = "by path, named by its localized Name, in its working folder",
       .request = request(std::nullopt, "org.example.Other", paint),
       .launched = {paintStarted},
       .reply = result("open", "Malen", true),
       .follows = startedFollows},
      {.what = "by bundle id",
       .request = request(std::nullopt, "org.example.Paint"),
       .launched = {paintStarted},
       .reply = result("open", "Malen", true),
       .follows = startedFollows},
      {.what = "a start that fails gives the system's reason",
       .request = request(std::nullopt, "org.example.Paint"),
       .launched = {paintStarted},
       .reply = result("open", "Malen", false, "Couldn't open Malen: No such file or directory"),
       .answer = {0, ENOENT}},
      {.what = "a terminal app goes through the terminal emulator",
       .request = request(std::nullopt, "org.example.Shell"),
       .launched = {{{"x-terminal-emulator", "-e", "shell-app"}, std::nullopt, true}},
       .reply = result("open", "Shell", true),
       .follows = startedFollows,
       .terminalOnPath = true},
      {.what = "a terminal app without a terminal emulator",
       .request = request(std::nullopt, "org.example.Shell"),
       .launched = {},
       .reply = result("open", "Shell", false, "Couldn't open Shell: no terminal emulator")},
      {.what = "an entry without a command",
       .request = request(std::nullopt, "org.example.Empty"),
       .launched = {},
       .reply =
           result("open", "Empty", false, "Couldn't open Empty: its desktop entry has no command")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Has to come after reset(), which sets the successful default.
    launchAnswer = c.answer;
    ::setenv("PATH", (c.terminalOnPath ? withTerminal : withoutTerminal).path().c_str(), 1);
    // 0 because the start is queued work with nothing to wait for: the reply doesn't wait for the
    // new app to show a window or come forward.
    EXPECT_EQ(actAndTime(MsgType::appOpen, c.request), 0);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(launched, c.launched);
    EXPECT_EQ(session->sentOf(MsgType::appResult), std::vector<Bytes>{c.reply});
    EXPECT_EQ(session->appFollows(), c.follows);
    // Expected for failed starts too, unlike an open that finds no entry at all.
    EXPECT_EQ(refreshes, (std::vector<std::pair<Duration, bool>>{{400ms, true}}));
    // Only an open of an app that already runs activates a window.
    EXPECT_TRUE(layer->requests().empty());
  }
}

}  // namespace
}  // namespace tessaranth
