/*
 * Feeds DesktopWorkspace made-up window lists and checks the apps and events it derives from them.
 * Temporary folders stand in for /proc and the applications folder, a fake layer holds the window
 * list, and a hand-driven queue carries both the work and the clock. A test writes its processes
 * and entries, calls show() with a list, which also runs the queue, and then looks at the snapshot
 * or the recorded events. The workspace exists only after start(), so a snapshot needs that call
 * first.
 */
#include "platform/desktop_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_desktop_layer.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using test::FakeDesktopLayer;
using Kind = WorkspaceEvent::Kind;

constexpr std::int32_t kOwnPid = 999;

// A nullopt pid makes a window whose process is unknown. Tests that need a transient window or one
// off the taskbar set those fields on the result.
DesktopClient client(std::uint32_t window, std::optional<std::int32_t> pid, WmClass wmClass = {},
                     WindowType type = WindowType::normal) {
  DesktopClient c;
  c.window = window;
  c.pid = pid;
  c.wmClass = std::move(wmClass);
  c.type = type;
  return c;
}

// The desktop must stay below the count of 4 set here. A default DesktopModel serves as the
// opposite case, with no window manager.
DesktopModel managed(std::vector<DesktopClient> clients, std::optional<std::uint32_t> active = {},
                     std::uint32_t desktop = 0) {
  DesktopModel model;
  model.windowManager = true;
  model.clients = std::move(clients);
  // Reads model.clients because the parameter has just been moved from.
  for (const auto& c : model.clients) model.stacking.push_back(c.window);
  model.activeWindow = active;
  model.desktopCount = 4;
  model.currentDesktop = desktop;
  return model;
}

// The workspace is declared last and so destroyed first, while the events its callback writes to,
// the layer, the queue and the folders still exist.
class DesktopWorkspaceTest : public ::testing::Test {
 protected:
  test::TempFolder proc{"workspace-proc"};
  test::TempFolder data{"workspace-apps"};
  std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
  std::shared_ptr<FakeDesktopLayer> layer = std::make_shared<FakeDesktopLayer>();
  std::vector<WorkspaceEvent> events;
  std::unique_ptr<DesktopWorkspace> workspace;

  // Only the editor gets a desktop entry; xterm shows what happens without one.
  void SetUp() override {
    process(101, "editor", 500, "/usr/bin/editor");
    process(102, "xterm", 300, "/usr/bin/xterm");
    process(kOwnPid, "tessaranth", 100, "/usr/bin/tessaranth");
    entry("org.example.Editor", "Name=Editor\nStartupWMClass=Editor\nExec=editor\n");
  }

  // Kept out of SetUp so that a test can put windows in the layer before the workspace exists.
  // Observing comes before the queue runs, so the first reload is recorded too.
  void start() {
    workspace = std::make_unique<DesktopWorkspace>(
        layer, queue,
        DesktopWorkspace::Sources{
            ProcFolder(proc.path()), ApplicationFolders({data.path()}), {}, kOwnPid});
    workspace->observe(*queue, [this](const WorkspaceEvent& event) { events.push_back(event); });
    queue->runUntilIdle();
  }

  // A process in the fixture /proc: its stat line and its executable link.
  void process(std::int32_t pid, const std::string& comm, std::uint64_t start,
               const std::string& exe) const {
    // The start time is the 22nd field of the stat line, counting the pid and the name in brackets
    // as the first two.
    const std::string id = std::to_string(pid);
    proc.write(id + "/stat", id + " (" + comm +
                                 ") S 1 42 42 0 -1 4194304 332 0 0 0 17 5 0 0 20 0 1 0 " +
                                 std::to_string(start) + " 2990080 411 0\n");
    // create_symlink fails on an existing name, so the old link goes first; this lets a test call
    // process() again for the same pid with a new start time. Removing an absent link is no error.
    fs::remove(proc / (id + "/exe"));
    fs::create_symlink(exe, proc / (id + "/exe"));
  }

  void entry(const std::string& id, const std::string& keys) const {
    data.write(id + ".desktop", "[Desktop Entry]\nType=Application\n" + keys);
  }

  // Before start() this only sets the list that the workspace will find.
  void show(DesktopModel model) {
    layer->setModel(std::move(model));
    queue->runUntilIdle();
  }

  // app() returns a pointer into the snapshot's own list, so hold the snapshot for as long as that
  // pointer is used.
  std::shared_ptr<const WorkspaceSnapshot> snapshot() const { return workspace->snapshot(); }
};

// Five clients make two apps: windows 11 and 13 join under pid 101 although 12 lies between them,
// while the window without a pid and this process's own are left out.
TEST_F(DesktopWorkspaceTest, GroupsTheClientsByProcessAndKnowsEachApp) {
  start();
  auto dialog = client(13, 101, {"editor", "Editor"}, WindowType::dialog);
  dialog.transientFor = 11;
  show(managed({client(11, 101, {"editor", "Editor"}), client(12, 102, {"xterm", "XTerm"}), dialog,
                client(14, std::nullopt, {"xmessage", "Xmessage"}),
                client(15, kOwnPid, {"tessaranth", "Tessaranth"})},
               13));

  const auto now = snapshot();
  EXPECT_TRUE(now->windowManager);
  ASSERT_EQ(now->apps.size(), 2u);
  const auto& editor = now->apps[0];
  EXPECT_EQ(editor.pid, 101);
  EXPECT_EQ(editor.windows, (std::vector<std::uint32_t>{11, 13}));
  EXPECT_EQ(editor.startTime, 500u);
  EXPECT_EQ(editor.executable, "/usr/bin/editor");
  EXPECT_EQ(editor.comm, "editor");
  EXPECT_EQ(editor.wmClass, (WmClass{"editor", "Editor"}));
  EXPECT_EQ(editor.identity.bundleId, "org.example.Editor");
  EXPECT_EQ(editor.identity.name, "Editor");
  EXPECT_EQ(editor.identity.path, (data / "org.example.Editor.desktop").string());
  EXPECT_TRUE(editor.regular);
  EXPECT_FALSE(editor.hidden);

  const auto& term = now->apps[1];
  EXPECT_EQ(term.pid, 102);
  // With no matching entry, the name comes from the window class, the path from the executable
  // link, and the pid is part of the fourth field.
  EXPECT_EQ(term.identity, (AppIdentity{"", "XTerm", "/usr/bin/xterm", "pid:102", std::nullopt}));
  // The front app owns the active window, a dialog here.
  EXPECT_EQ(now->front, 101);
  EXPECT_EQ(now->app(101), &editor);
  EXPECT_EQ(now->app(kOwnPid), nullptr);

  // This process's own active window puts no app in front.
  show(managed({client(11, 101), client(15, kOwnPid)}, 15));
  EXPECT_EQ(snapshot()->front, std::nullopt);
}

// One window that counts is enough: a normal one or a dialog that is neither transient nor kept
// off the taskbar.
TEST_F(DesktopWorkspaceTest, AnAppIsRegularByItsWindowsTypes) {
  start();
  struct Window {
    WindowType type;
    bool transient;
    bool skipTaskbar;
  };
  struct Case {
    const char* what;
    std::vector<Window> windows;
    bool regular;
  };
  for (const Case& c : std::vector<Case>{
           {"a normal window", {{WindowType::normal, false, false}}, true},
           {"a dialog of its own", {{WindowType::dialog, false, false}}, true},
           {"a transient dialog", {{WindowType::dialog, true, false}}, false},
           {"a normal window off the taskbar", {{WindowType::normal, false, true}}, false},
           {"a dock", {{WindowType::dock, false, false}}, false},
           {"a utility window", {{WindowType::utility, false, false}}, false},
           {"a utility and a normal window",
            {{WindowType::utility, false, false}, {WindowType::normal, false, false}},
            true},
           {"only windows that do not count",
            {{WindowType::normal, false, true}, {WindowType::dialog, true, false}},
            false},
       }) {
    std::vector<DesktopClient> clients;
    std::uint32_t window = 20;
    for (const auto& w : c.windows) {
      auto made = client(window++, 101, {}, w.type);
      made.transientFor = w.transient ? 11 : 0;
      made.states.skipTaskbar = w.skipTaskbar;
      clients.push_back(made);
    }
    // The pid and the first window number stay the same from case to case, so the answer has to
    // follow the current windows and not be kept with the process.
    show(managed(clients));
    ASSERT_EQ(snapshot()->apps.size(), 1u) << c.what;
    EXPECT_EQ(snapshot()->apps[0].regular, c.regular) << c.what;
  }
}

TEST_F(DesktopWorkspaceTest, ReportsLaunchesTerminationsActivationsAndDesktopChanges) {
  show(managed({client(11, 101)}, 11));
  start();
  // What was there at the start did not just happen: the list was only read afresh.
  EXPECT_EQ(events, (std::vector<WorkspaceEvent>{{Kind::reloaded, 0}}));
  EXPECT_EQ(snapshot()->apps.size(), 1u);
  events.clear();

  // The launch is expected before the activation of the same app.
  show(managed({client(11, 101), client(12, 102)}, 12));
  EXPECT_EQ(events, (std::vector<WorkspaceEvent>{{Kind::launched, 102}, {Kind::activated, 102}}));
  events.clear();

  // A second window is no launch; the last one going is a termination.
  show(managed({client(11, 101), client(12, 102), client(13, 102)}, 12));
  // Window 12 goes but 13 still holds pid 102, so nothing terminates. The events of both calls are
  // checked together, which also proves that the second window caused none.
  show(managed({client(11, 101), client(13, 102)}, 11, 2));
  EXPECT_EQ(events,
            (std::vector<WorkspaceEvent>{{Kind::activated, 101}, {Kind::desktopChanged, 0}}));
  events.clear();
  show(managed({client(11, 101)}, 11, 2));
  EXPECT_EQ(events, (std::vector<WorkspaceEvent>{{Kind::terminated, 102}}));
  events.clear();

  // No active window is no activation; a window manager's absence hides what came and went,
  // and only says that the list was read afresh.
  show(managed({client(11, 101)}, std::nullopt, 2));
  EXPECT_TRUE(events.empty());
  show(DesktopModel{});
  EXPECT_TRUE(snapshot()->apps.empty());
  // The active app and the desktop differ from the last managed list, and 101 has gone, yet only a
  // reload is reported: one for the window manager's loss, one for its return.
  show(managed({client(12, 102)}, 12, 0));
  EXPECT_EQ(events, (std::vector<WorkspaceEvent>{{Kind::reloaded, 0}, {Kind::reloaded, 0}}));
  ASSERT_EQ(snapshot()->apps.size(), 1u);
  EXPECT_EQ(snapshot()->apps[0].pid, 102);
}

TEST_F(DesktopWorkspaceTest, KnowsAProcessOnceAndReadsTheEntriesAtMostEveryTwentySeconds) {
  start();
  show(managed({client(11, 101, {"editor", "Editor"})}));
  EXPECT_EQ(snapshot()->apps[0].identity.bundleId, "org.example.Editor");

  // An entry that comes later is found by the next new process only once the entries are old.
  entry("org.example.Late", "Name=Late\nStartupWMClass=Late\nExec=late\n");
  process(103, "late", 700, "/usr/bin/late");
  show(managed({client(11, 101, {"editor", "Editor"}), client(12, 103, {"late", "Late"})}));
  EXPECT_EQ(snapshot()->app(103)->identity.bundleId, "");

  // One millisecond short of the age limit, the new pid 104 is still matched against the old
  // entries. Each step needs a new process, since a known one is not looked up again.
  queue->advance(DesktopWorkspace::kEntriesMaxAge - seconds(0.001));
  process(104, "late", 800, "/usr/bin/late");
  show(managed({client(11, 101, {"editor", "Editor"}), client(12, 103, {"late", "Late"}),
                client(13, 104, {"late", "Late"})}));
  EXPECT_EQ(snapshot()->app(104)->identity.bundleId, "");

  // The two advances add up to exactly the limit, and at that age the entries are read again.
  queue->advance(seconds(0.001));
  process(105, "late", 900, "/usr/bin/late");
  show(managed({client(11, 101, {"editor", "Editor"}), client(12, 103, {"late", "Late"}),
                client(14, 105, {"late", "Late"})}));
  EXPECT_EQ(snapshot()->app(105)->identity.bundleId, "org.example.Late");
  // A process keeps the identity it was first given.
  EXPECT_EQ(snapshot()->app(103)->identity.bundleId, "");

  // A pid taken over by another process (a new start time) is a new app.
  process(101, "late", 1000, "/usr/bin/late");
  show(managed({client(11, 101, {"late", "Late"}), client(12, 103, {"late", "Late"})}));
  EXPECT_EQ(snapshot()->app(101)->identity.bundleId, "org.example.Late");
  EXPECT_EQ(snapshot()->app(101)->startTime, 1000u);
}

// Without a layer the snapshot is still there to read, merely empty, whereas desktop() is null and
// has to be checked.
TEST(DesktopWorkspaceUnavailableTest, StaysEmptyAndSaysWhy) {
  DesktopWorkspace workspace(XUnavailable{XUnavailable::Reason::wayland, ""});
  ASSERT_TRUE(workspace.unavailable());
  EXPECT_EQ(workspace.unavailable()->message(), "not available on Wayland");
  EXPECT_TRUE(workspace.snapshot()->apps.empty());
  EXPECT_FALSE(workspace.snapshot()->windowManager);
  EXPECT_EQ(workspace.desktop(), nullptr);
}

}  // namespace
}  // namespace tessaranth
