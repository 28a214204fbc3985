// Going to and closing windows through the windows service, in virtual time over a fake desktop
// layer, workspace and window locator: the one answer of each request, the requests the window
// manager gets, the desktop switch and the wait for the front, the stream's follow and the list
// refresh that comes after.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/windows_service_rig.h"

namespace tessaranth::test {
namespace {

using Request = FakeDesktopLayer::Request;
using Peer = WindowsServicePeer;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Displays 1000 px wide side by side: display n spans x (n-1)*1000 .. n*1000.
class FakeLocator final : public AppWindowLocator {
 public:
  // The same windows queue the service uses must be passed in, so that lookups run when the test
  // pumps that queue.
  explicit FakeLocator(Executor& queue) : queue_(queue) {}
  Executor& queue() override { return queue_; }
  std::vector<DisplayId> pickableDisplays() override { return displays; }
  std::optional<Frame> frontWindow(std::int32_t) override { return std::nullopt; }
  std::optional<Frame> windowFrame(std::uint32_t window) override {
    // Only the window named in `framed` has a known frame. With `framed` at 0, asking for a real
    // window such as 0x100 gives nothing, whatever `frame` holds.
    return window == framed ? frame : std::nullopt;
  }
  std::optional<DisplayId> displayFor(const Frame& at,
                                      const std::vector<DisplayId>& among) override {
    // The horizontal centre decides the display, not the left edge. A frame at x 1200 and 640 wide
    // has its centre at 1520, which lies in display 2.
    const auto display = static_cast<DisplayId>((at.x + at.width / 2) / 1000) + 1;
    // A display the caller did not offer counts as no display, even when the frame lies on it.
    if (std::find(among.begin(), among.end(), display) == among.end()) return std::nullopt;
    return display;
  }

  std::vector<DisplayId> displays;
  std::uint32_t framed = 0;
  std::optional<Frame> frame;

 private:
  Executor& queue_;
};

class WindowActionsTest : public WindowsServiceRig {
 protected:
  void SetUp() override {
    WindowsServiceRig::SetUp();
    // Filled by position, so the values must stay in the order in which the struct declares its
    // members. The actions share the service's queues and workspace, so the rig's pump and manual
    // clock drive them too.
    AppActions::Dependencies front{
        main, windows, workspace, nullptr, AppEntryLookup(ApplicationFolders({}), {}),
        {},   {},      {},        {}};
    actions = AppActions::make(std::move(front));
    fakeLocator = std::make_shared<FakeLocator>(*windows);
    locator = fakeLocator;
    // The fixture's clients start without this flag, and a close is refused for a window that
    // lacks it.
    editModel([](DesktopModel& model) {
      for (auto& c : model.clients) c.deleteWindow = true;
    });
    // The base SetUp already made a service, but make() copies `actions` and `locator` into the
    // dependencies, and both were still empty then. Setting them has no effect on a service made
    // earlier.
    service = make();
    pump();
  }

  // Edits a copy of the current model and puts it back whole, so what the edit doesn't touch stays
  // as it was. A model must already be set.
  void editModel(const std::function<void(DesktopModel&)>& edit) {
    DesktopModel model = *layer->model();
    edit(model);
    layer->setModel(std::move(model));
  }
  void setFront(std::int32_t pid) {
    WorkspaceSnapshot apps = *workspace->snapshot();
    apps.front = pid;
    workspace->setSnapshot(std::move(apps));
  }
  // Every answer the session got, in order. Comparing with a list of one therefore also proves
  // that no second answer was sent. The texts are compared as they are, so the expected JSON must
  // have its keys in the order sent, which is alphabetical.
  std::vector<std::string> replies(const RecordingSession& asking) const {
    std::vector<std::string> result;
    for (const auto& payload : asking.sentOf(MsgType::appResult)) {
      result.push_back(stringOf(payload));
    }
    return result;
  }

  std::shared_ptr<FakeLocator> fakeLocator;
};

TEST_F(WindowActionsTest, AnswersWithoutWaiting) {
  struct Case {
    const char* what;
    MsgType type;
    std::string json;
    // Runs after the loop has made a fresh service, and so must make another one if it changes
    // something that make() copies.
    std::function<void()> setup;
    std::string reply;
    std::vector<Request> requests;
  };
  const auto closeOf = [](std::uint32_t window) {
    return std::vector<Request>{{Request::Kind::close, window}};
  };
  // Declared before the cases because their setups capture it by reference. The loop gives it a
  // new session each time, and the setup then subscribes that one.
  std::shared_ptr<RecordingSession> watcher;
  const std::vector<Case> cases = {
      {"input switched off",
       MsgType::windowGo,
       R"({"id":256,"pid":10,"title":"Plans"})",
       [this] { noInput = true; },
       R"({"logged":true,"name":"Editor","ok":true,"op":"go"})",
       {}},
      {"input off but the test process", MsgType::windowClose, R"({"id":256,"pid":10})",
       [this] {
         // The service reads `noInput` through a callback at the time of the request, but gets
         // `testPid` by value in make(). Without the new service below, the exemption for the
         // editor's process would not be seen.
         noInput = true;
         testPid = kEditorPid;
         service = make();
       },
       R"({"logged":false,"name":"Editor","ok":true,"op":"close"})", closeOf(kEditor)},
      {"input off and another test process",
       MsgType::windowClose,
       R"({"id":256,"pid":10})",
       [this] {
         // The exemption is for the window's own process only: with the browser's pid as the test
         // process, closing the editor's window is still just logged.
         noInput = true;
         testPid = kBrowserPid;
         service = make();
       },
       R"({"logged":true,"name":"Editor","ok":true,"op":"close"})",
       {}},
      {"id 0",
       MsgType::windowClose,
       R"({"id":0,"pid":10})",
       [] {},
       R"({"logged":false,"message":"Editor isn't open any more.","name":"Editor","ok":false,"op":"close"})",
       {}},
      {"gone pid, running bundle id", MsgType::windowClose,
       R"({"id":512,"pid":77,"bundleId":"org.example.Browser"})", [] {},
       R"({"logged":false,"name":"Browser","ok":true,"op":"close"})", closeOf(kBrowser)},
      {"nothing running",
       MsgType::windowGo,
       R"({"id":5,"pid":77,"bundleId":"org.gone"})",
       [] {},
       R"({"logged":false,"message":"org.gone isn't open any more.","name":"org.gone","ok":false,"op":"go"})",
       {}},
      {"neither pid nor bundle id",
       MsgType::windowGo,
       R"({"id":5})",
       [] {},
       R"({"logged":false,"message":"The app isn't open any more.","name":"The app","ok":false,"op":"go"})",
       {}},
      {"no WM_DELETE_WINDOW",
       MsgType::windowClose,
       R"({"id":256,"pid":10})",
       [this] { editModel([](DesktopModel& model) { model.clients[0].deleteWindow = false; }); },
       R"({"logged":false,"message":"That window can't be closed from here.","name":"Editor","ok":false,"op":"close"})",
       {}},
      {"another process's window, unlisted",
       MsgType::windowClose,
       R"({"id":512,"pid":10})",
       [] {},
       R"({"logged":false,"message":"That window is gone.","name":"Editor","ok":false,"op":"close"})",
       {}},
      {"listed on another desktop, no longer managed",
       MsgType::windowClose,
       R"({"id":512,"pid":20})",
       [this, &watcher] {
         // The order matters: the list is built while the browser's window is still in the model,
         // then the model loses its last client. No virtual time passes before the request, so the
         // list still names a window that is no longer managed.
         subscribe(watcher);
         editModel([](DesktopModel& model) { model.clients.pop_back(); });
       },
       R"({"logged":false,"message":"That window is on another desktop. Go there first, then close it.","name":"Browser","ok":false,"op":"close"})",
       {}},
      {"listed in view, no longer managed",
       MsgType::windowClose,
       R"({"id":256,"pid":10})",
       [this, &watcher] {
         // As above, but with the editor's window, the first client. It was listed in view, so the
         // answer is that it is gone, not that it is elsewhere.
         subscribe(watcher);
         editModel([](DesktopModel& model) { model.clients.erase(model.clients.begin()); });
       },
       R"({"logged":false,"message":"That window is gone.","name":"Editor","ok":false,"op":"close"})",
       {}},
      {"on another desktop and managed: closes without going there", MsgType::windowClose,
       R"({"id":512,"pid":20})", [] {},
       R"({"logged":false,"name":"Browser","ok":true,"op":"close"})", closeOf(kBrowser)},
      {"no X",
       MsgType::windowGo,
       R"({"id":256,"pid":10})",
       [this] {
         workspace->setUnavailable(XUnavailable{XUnavailable::Reason::wayland, ""});
       },
       R"({"logged":false,"message":"not available on Wayland","name":"Editor","ok":false,"op":"go"})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    watcher = RecordingSession::make("watcher");
    // The old service goes first, and the queues are drained, so that none of its work runs
    // against the next case's layer.
    service.reset();
    pump();
    // Undoes what an earlier case may have set. These members belong to the fixture and outlive
    // each round of the loop.
    noInput = false;
    testPid.reset();
    workspace->setUnavailable(std::nullopt);
    // A new layer starts with no requests, so the check at the end sees this case's alone. It also
    // has no model or places, which are set again below.
    layer = std::make_shared<FakeDesktopLayer>();
    workspace->setDesktop(layer);
    layer->setModel(desktopModel());
    editModel([](DesktopModel& model) {
      for (auto& client : model.clients) client.deleteWindow = true;
    });
    layer->setPlace(kBrowser, WindowPlace{{0, 0, 800, 600}, false});
    layer->setPlace(kEditor, WindowPlace{{100, 100, 640, 480}, true});
    service = make();
    c.setup();
    auto asking = RecordingSession::make("asking");
    request(asking, c.type, c.json);
    // Only the queues have run since the request, and the clock has not moved, so an answer that
    // needed a wait would be absent here.
    EXPECT_EQ(replies(*asking), std::vector<std::string>{c.reply});
    EXPECT_EQ(layer->requests(), c.requests);
  }
}

TEST_F(WindowActionsTest, TheTitleGoesToTheDebugLineOnly) {
  for (const bool off : {true, false}) {
    noInput = off;
    service = make();
    ::testing::internal::CaptureStderr();
    // Sent with a bundle id and no pid, which is why the logged-only line reads pid 0 while the
    // name is still Editor.
    request(peer, MsgType::windowClose,
            R"({"id":256,"bundleId":"org.example.Editor","title":"Q3 layoffs"})");
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = off ? "[host] windows: close window 256 of Editor (id 256, pid 0): "
                                   "logged only (TESSARANTH_NO_INPUT)"
                                 : "[host] windows: close window 256 of Editor (id 256)";
    // The line break is part of the match: the debug copy goes on with the title after the same
    // words, and so is not counted here.
    EXPECT_EQ(count(log, line + "\n"), 1u) << log;
    // The one line with the title is the debug copy of that line.
    EXPECT_EQ(count(log, "Q3 layoffs"), 1u) << log;
    // With the title counted once in the whole log, finding it here shows that it is nowhere else.
    EXPECT_EQ(count(log, line + " title \"Q3 layoffs\"\n"), 1u) << log;
  }
}

// Going to the browser's window on the second desktop: the switch, then the focus, then the wait
// for the browser to come to the front.
TEST_F(WindowActionsTest, GoSwitchesFocusesAndWaitsForTheFront) {
  struct Case {
    const char* what;
    // Whether the test, playing the window manager, carries out the desktop switch.
    bool switches;
    std::optional<Duration> frontAfter;  // from the request
    Duration answeredAfter;
    std::string reply;
  };
  // Where the switch works, it happens at 100 ms. A browser in front at 300 ms is answered at
  // about 350 ms, and one that never comes at about 1350 ms. In the last case the browser is in
  // front at 300 ms too, yet the answer is a failure at about 2500 ms: being in front does not
  // make up for a switch that never happened.
  const std::vector<Case> cases = {
      {"front", true, milliseconds(300), milliseconds(350),
       R"({"logged":false,"name":"Browser","ok":true,"op":"go"})"},
      {"never front", true, std::nullopt, milliseconds(1350),
       R"({"logged":false,"message":"Browser didn't come to the front.","name":"Browser","ok":false,"op":"go"})"},
      {"switch failed", false, milliseconds(300), milliseconds(2500),
       R"({"logged":false,"message":"Couldn't switch to that window's desktop.","name":"Browser","ok":false,"op":"go"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    layer = std::make_shared<FakeDesktopLayer>();
    workspace->setDesktop(layer);
    layer->setModel(desktopModel());
    // The case before may have left the browser in front, which would end the wait at once.
    setFront(kEditorPid);
    service = make();
    auto asking = RecordingSession::make("asking");
    const MonoTime start = clock->now();
    request(asking, MsgType::windowGo, R"({"id":512,"pid":20})");
    // Before any time passes only the switch is asked for. The focus has to wait until the desktop
    // has changed.
    EXPECT_EQ(layer->requests(), (std::vector<Request>{{Request::Kind::showDesktop, 1}}));
    MonoTime answered{};
    // Runs on well past the latest answer, at about 2.5 s, so that the second raise and any
    // surplus answer are caught as well.
    while (clock->now() - start < seconds(4)) {
      advance(milliseconds(50));
      const Duration elapsed = clock->now() - start;
      if (c.switches && elapsed >= milliseconds(100) && layer->model()->currentDesktop != 1u) {
        editModel([](DesktopModel& model) { model.currentDesktop = 1; });
      }
      if (c.frontAfter && elapsed >= *c.frontAfter) setFront(kBrowserPid);
      // A default time stands for not answered yet, so only the first step that shows an answer is
      // kept.
      if (answered == MonoTime{} && !asking->sentOf(MsgType::appResult).empty()) {
        answered = clock->now();
      }
    }
    EXPECT_EQ(replies(*asking), std::vector<std::string>{c.reply});
    // Time moves in steps of 50 ms, so an answer can be seen up to one step late. The margin of 60
    // ms covers that: 350 ms is accepted from 290 to 410 ms.
    EXPECT_GE(answered - start, c.answeredAfter - milliseconds(60));
    EXPECT_LE(answered - start, c.answeredAfter + milliseconds(60));
    if (c.switches) {
      // The focus, then the raise again 0.35 s after the answer.
      EXPECT_EQ(layer->requests(), (std::vector<Request>{{Request::Kind::showDesktop, 1},
                                                         {Request::Kind::activate, kBrowser},
                                                         {Request::Kind::activate, kBrowser}}));
    }
  }
}

TEST_F(WindowActionsTest, GoingToAMinimizedWindowInViewUnminimizesWithoutSwitching) {
  // The editor's window stays on desktop 0, the current one, so there is no reason to switch.
  editModel([](DesktopModel& model) { model.clients[0].states.hidden = true; });
  request(peer, MsgType::windowGo, R"({"id":256,"pid":10})");
  EXPECT_EQ(replies(*peer),
            std::vector<std::string>{R"({"logged":false,"name":"Editor","ok":true,"op":"go"})"});
  for (const auto& r : layer->requests()) EXPECT_NE(r.kind, Request::Kind::showDesktop);
  // Stops the test here if there was no request, as the next check reads the first one.
  ASSERT_FALSE(layer->requests().empty());
  EXPECT_EQ(layer->requests()[0], (Request{Request::Kind::activate, kEditor}));
}

TEST_F(WindowActionsTest, TheStreamFollowsOnlyWithTwoDisplaysAndAKnownFrame) {
  struct Case {
    const char* what;
    std::vector<DisplayId> displays;
    bool framed;
    std::vector<RecordingSession::DisplayFollow> follows;
  };
  const std::vector<Case> cases = {
      {"one display", {1}, true, {}},
      {"two displays, no frame", {1, 2}, false, {}},
      {"two displays", {1, 2}, true, {{2, 1200, 100, 640, 480}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeLocator->displays = c.displays;
    // The frame below is set in every case. What makes it unknown is that `framed` matches no
    // window.
    fakeLocator->framed = c.framed ? kEditor : 0;
    fakeLocator->frame = AppWindowLocator::Frame{1200, 100, 640, 480};
    // A new session for each case, so that follows from an earlier one are not counted.
    auto asking = RecordingSession::make("asking");
    request(asking, MsgType::windowGo, R"({"id":256,"pid":10})");
    EXPECT_EQ(replies(*asking).size(), 1u);
    // The follow carries display 2, found from the frame's centre at 1520, and the frame
    // unchanged: x stays 1200 and is not made relative to that display.
    EXPECT_EQ(asking->displayFollows(), c.follows);
  }
}

TEST_F(WindowActionsTest, AnAnswerAsksForAFreshListOnlyWithSubscribers) {
  request(peer, MsgType::windowClose, R"({"id":256,"pid":10})");
  // The rig's `peer` never subscribed, so there is nobody to send a new list to.
  EXPECT_FALSE(Peer::refreshAt(*service).has_value());

  auto watcher = RecordingSession::make("watcher");
  // Lets the first builds pass, so that a refresh time found afterwards comes from the close and
  // not from subscribing.
  settle(watcher);
  const MonoTime asked = clock->now();
  request(peer, MsgType::windowClose, R"({"id":512,"pid":20})");
  // The request runs the queues without moving the clock, so the refresh is still pending and its
  // time can be read.
  ASSERT_TRUE(Peer::refreshAt(*service).has_value());
  EXPECT_LE(*Peer::refreshAt(*service), asked + milliseconds(400));
}

}  // namespace
}  // namespace tessaranth::test
