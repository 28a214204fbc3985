// The values the host controller publishes about this computer: the setup test, the system
// refresh, lid mode and power, the stream section, the viewer announcement and the display wake.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "host/accessibility_request.h"
#include "host/display_waker.h"
#include "host/needs_setup.h"
#include "host/power_control.h"
#include "host/stream_info.h"
#include "host/system_refresh.h"
#include "host/viewer_announcer.h"
#include "support/fake_status_probe.h"
#include "support/manual_queue.h"
#include "temp_folder.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// Runs during static initialisation, ahead of the tests, because log lines reach standard error
// only in verbose mode and that mode is read once per process. Set any later, it could miss that
// reading, and the tests that capture stderr would find an empty log.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

TEST(NeedsSetupTest, BothPermissionsAndOneDevice) {
  struct Case {
    bool screen, accessibility;
    std::size_t devices;
    bool needs;
  };
  // Setup is done when both permissions are granted and at least one device is there. Three rows
  // take away one of these conditions while the other two hold, and the last row pins the boundary
  // of exactly one device.
  for (const Case& c : std::vector<Case>{{true, false, 2, true},
                                         {true, true, 2, false},
                                         {true, true, 0, true},
                                         {false, true, 1, true},
                                         {true, true, 1, false}}) {
    EXPECT_EQ(needsSetup(c.screen, c.accessibility, c.devices), c.needs)
        << c.screen << c.accessibility << c.devices;
  }
}

SystemStatus status(bool screen, bool accessibility, bool lid) {
  SystemStatus status;
  status.screenRecording = screen;
  status.accessibility = accessibility;
  status.lidClosed = lid;
  return status;
}

TEST(SystemRefreshTest, PublishesTheProbesAndReportsALidChangeOnce) {
  auto probe = std::make_shared<FakeStatusProbe>();
  bool helper = true;
  bool login = false;
  // The lambdas capture by reference, so changing helper or login between two refreshes changes
  // what the next refresh reads.
  SystemRefresh refresh(
      probe, [&] { return helper; }, [&] { return login; });

  probe->set(status(true, false, false));
  // The argument is the lid state published so far, and lidChanged compares the probe with it.
  // Open against open is no change here; further down, closed against false is one, and closed
  // against true is none.
  auto first = refresh.refresh(false);
  EXPECT_EQ(first.values, (SystemRefresh::Values{true, false, true, false, false}));
  EXPECT_FALSE(first.lidChanged);

  probe->set(status(true, true, true));
  login = true;
  helper = false;
  ::testing::internal::CaptureStderr();
  auto closed = refresh.refresh(false);
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(closed.values, (SystemRefresh::Values{true, true, false, true, true}));
  EXPECT_TRUE(closed.lidChanged);
  EXPECT_NE(log.find("[host] host: lid closed\n"), std::string::npos) << log;

  // The controller published the closed lid: the next refresh says nothing.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(refresh.refresh(true).lidChanged);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A default status has the lid open, so against a published true this is the way back, logged as
  // opened.
  probe->set({});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(refresh.refresh(true).lidChanged);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[host] host: lid opened\n"),
            std::string::npos);

  // Without probes (no X, no logind) nothing is granted and the lid reads open.
  SystemRefresh bare(nullptr, nullptr, nullptr);
  EXPECT_EQ(bare.refresh(false).values, SystemRefresh::Values{});
}

TEST(AccessibilityRequestTest, SaysThereIsNothingToAllowOnX11) {
  EXPECT_NE(accessibilityRequest(true).find("Nothing to allow"), std::string::npos);
  EXPECT_NE(accessibilityRequest(false).find("not available on this system"), std::string::npos);
}

// The defaults describe a live, direct session without a measured latency, so a test names just
// what differs from that.
StreamInfoInput input(StreamStats stats, bool live = true, bool relayed = false, int latency = 0) {
  StreamInfoInput in;
  in.sessionRelayed = relayed;
  in.isLiveSession = live;
  in.stats = std::move(stats);
  in.phoneLatencyMs = latency;
  return in;
}

StreamStats streaming() {
  StreamStats stats;
  stats.fps = 60;
  stats.mbps = 24.55;
  stats.targetMbps = 30;
  stats.maxMbps = 12.349;
  stats.width = 2560;
  stats.height = 1600;
  stats.codec = "HEVC";
  stats.rttMs = 12.5;
  stats.scale = 0.876;
  stats.congestedAgo = 3.9;
  stats.video = true;
  return stats;
}

TEST(StreamInfoTest, RoundsTheLiveFigures) {
  // Sorted keys make the text comparable as a whole, so a missing or additional key fails too.
  // There is no latency key because the input's latency is 0.
  EXPECT_EQ(jsonText(streamInfo(input(streaming())), JsonKeys::sorted),
            R"({"codec":"HEVC","congestedAgo":3,"fps":60,"h":1600,"maxMbps":12.3,"mbps":24.6,)"
            R"("on":true,"path":"direct","rtt":13,"scale":0.88,"targetMbps":30,"w":2560})");
}

TEST(StreamInfoTest, TableOfEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    StreamInfoInput input;
    std::string json;  // sorted keys
  };
  // Starts from fresh figures on each call, so one row's change can't leak into another.
  auto with = [](std::function<void(StreamStats&)> change) {
    StreamStats stats = streaming();
    change(stats);
    return input(stats);
  };
  // The start that the sorted text has when congestedAgo is left out. That key sorts between codec
  // and fps, so a row that keeps it has to spell out the full text.
  const std::string rest = R"("codec":"HEVC","fps":60,"h":1600,)";
  // The first three rows are the ways to be off: not the live session, no width, or no video. Only
  // on and path remain then, plus the latency if the session is live and has one; the first row's
  // 80 is dropped.
  const std::vector<Case> cases = {
      {"not the live session", input(streaming(), false, true, 80),
       R"({"on":false,"path":"relay"})"},
      {"no width, latency", input(StreamStats{}, true, false, 80),
       R"({"latency":80,"on":false,"path":"direct"})"},
      {"no video", with([](StreamStats& s) { s.video = false; }),
       R"({"on":false,"path":"direct"})"},
      {"infinite target, never congested, NaN rtt", with([&](StreamStats& s) {
         // Rates that aren't finite are published as 0, whereas a NaN rtt loses its key. A
         // negative congestedAgo means never congested and loses its key as well.
         s.targetMbps = inf;
         s.mbps = nan;
         s.maxMbps = -inf;
         s.congestedAgo = -1;
         s.rttMs = nan;
       }),
       "{" + rest +
           R"("maxMbps":0,"mbps":0,"on":true,"path":"direct","scale":0.88,"targetMbps":0,"w":2560})"},
      {"out-of-range figures leave their keys out", with([&](StreamStats& s) {
         // Unlike the NaN rate above, which turns into 0, 1e308 is itself finite and fails only
         // while being rounded, so mbps disappears instead of reading 0.
         s.rttMs = 1e300;
         s.scale = inf;
         s.congestedAgo = inf;
         s.mbps = 1e308;  // times ten is no longer finite
       }),
       "{" + rest + R"("maxMbps":12.3,"on":true,"path":"direct","targetMbps":30,"w":2560})"},
      {"halves away from zero", with([&](StreamStats& s) {
         // These values are exact in binary, so they are true halves: 0.25 times ten is 2.5, which
         // goes to 3 and gives 0.3, and 0.125 times a hundred is 12.5, which gives 0.13. Rounding
         // to even would give 0.2 and 0.12. A congestedAgo of 0 keeps its key; only the negative
         // value drops it.
         s.mbps = 0.25;
         s.targetMbps = -0.25;
         s.rttMs = -2.5;
         s.scale = 0.125;
         s.congestedAgo = 0;
       }),
       R"({"codec":"HEVC","congestedAgo":0,"fps":60,"h":1600,"maxMbps":12.3,"mbps":0.3,)"
       R"("on":true,"path":"direct","rtt":-3,"scale":0.13,"targetMbps":-0.3,"w":2560})"},
      {"relayed figures", with([](StreamStats& s) {
         // The session itself isn't marked as relayed here, so the figures' own flag is enough for
         // the relay path.
         s.relay = true;
         s.congestedAgo = -1;
       }),
       "{" + rest +
           R"("maxMbps":12.3,"mbps":24.6,"on":true,"path":"relay","rtt":13,"scale":0.88,"targetMbps":30,"w":2560})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonText(streamInfo(c.input), JsonKeys::sorted), c.json) << c.name;
  }
  // A relayed session keeps "relay" even when its figures say otherwise.
  auto relayed = with([](StreamStats&) {});
  relayed.sessionRelayed = true;
  EXPECT_EQ(streamInfo(relayed)["path"], "relay");
}

TEST(StreamInfoTest, RoundedTo) {
  EXPECT_EQ(roundedTo(24.55, 1), 24.6);
  EXPECT_EQ(roundedTo(0.876, 2), 0.88);
  // Scaled by ten this is -10.5, and the half moves away from zero to -11, not up to -10.
  EXPECT_EQ(roundedTo(-1.05, 1), -1.1);
  // No value comes back when the input is NaN or when scaling overflows: 1.7e308 still fits a
  // double, ten times that doesn't. streamInfo leaves out the keys of such figures.
  EXPECT_FALSE(roundedTo(std::nan(""), 1));
  EXPECT_FALSE(roundedTo(1.7e308, 1));
}

// A sysfs power-supply tree.
void supply(const TempFolder& tree, const std::string& type, const std::string& online) {
  // Only "AC" makes a mains supply with an online file. Any other name makes a battery, and the
  // last argument then lands in its status file, hence "Discharging". A second call for the same
  // supply rewrites its files, which is how the test plugs the power in.
  tree.write("supply/" + type + "/type", type == "AC" ? "Mains\n" : "Battery\n");
  tree.write("supply/" + type + (type == "AC" ? "/online" : "/status"), online + "\n");
}

TEST(PowerControlTest, LidModeIsStoredAndPowerIsPublished) {
  TempFolder folder("power");
  supply(folder, "AC", "0");
  supply(folder, "BAT0", "Discharging");
  auto defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  PowerManager::Sources sources;
  sources.defaults = defaults;
  sources.powerSupplyRoot = folder / "supply";
  auto power = std::make_shared<PowerManager>(sources);
  // The starting values are the opposite of what is expected after construction and the first
  // update, so a value that was never published can't pass by chance.
  Published<bool> lidMode(false), onAC(true), helper(true);
  Published<std::optional<std::string>> lastError, lidUnavailable;
  PowerControl control(power, defaults, {&lidMode, &onAC, &helper, &lastError, &lidUnavailable});

  EXPECT_TRUE(*lidMode);  // no "lidMode" stored yet
  control.updatePower(false);
  EXPECT_FALSE(*onAC);
  EXPECT_FALSE(*helper);  // no logind here

  control.setLidModeEnabled(false);
  EXPECT_FALSE(*lidMode);
  // A second UserDefaults reads the file afresh, which proves the setting reached the disk and not
  // just the shared object.
  EXPECT_EQ(UserDefaults(folder / "defaults.json").boolValue("lidMode"), false);
  EXPECT_FALSE(power->lidModeEnabled());

  supply(folder, "AC", "1");
  control.updatePower(true);
  EXPECT_TRUE(*onAC);

  // Without logind there is nothing that could hold the lid switch: "Set up" says so, and the
  // log claims nothing that was not done.
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  ::testing::internal::CaptureStderr();
  control.installLidHelper();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(*helper);
  // The same reason is published twice: behind a prefix as the last error, and bare as the
  // explanation of why lid mode is unavailable.
  EXPECT_EQ(lastError.get(),
            "Lid-closed setup failed: there is no system bus, so logind can't be asked");
  EXPECT_EQ(lidUnavailable.get(), "there is no system bus, so logind can't be asked");
  EXPECT_EQ(log.find("keeps this computer awake"), std::string::npos) << log;
  EXPECT_EQ(log.find("nothing needs installing"), std::string::npos) << log;
}

class RecordingCenter final : public NotifyCenter {
 public:
  std::vector<Notice> posted;
  // Keeps the notice and answers at once, inside the call, with false, so nothing is pending when
  // announceViewer returns.
  void post(Notice notice, Posted done) override {
    posted.push_back(notice);
    done(false);
  }
  void setActivated(Activated) override {}
};

TEST(ViewerAnnouncerTest, NotifiesUnlessNoOpen) {
  auto center = std::make_shared<RecordingCenter>();
  ::testing::internal::CaptureStderr();
  // The control character in the name must come out as U+FFFD in both the notice and the log. The
  // second argument, when true, suppresses the notice, and a null center leaves nowhere to post
  // it; in both cases the log line is still written.
  ViewerAnnouncer(center, false).announceViewer("Ada's\x07 Laptop");
  ViewerAnnouncer(center, true).announceViewer("Bob");
  ViewerAnnouncer(nullptr, false).announceViewer("Cy");
  const auto log = ::testing::internal::GetCapturedStderr();
  // An ASSERT, because the checks below index the first notice and would read past the end of an
  // empty vector.
  ASSERT_EQ(center->posted.size(), 1u);
  EXPECT_EQ(center->posted[0].title, "Ada's\uFFFD Laptop is viewing this computer");
  EXPECT_EQ(center->posted[0].body, "Through Vembarlow. Disconnect it from the tray icon.");
  for (const std::string line :
       {"[host] host: Ada's\uFFFD Laptop (a computer) is viewing this computer\n",
        "[host] host: Bob (a computer) is viewing this computer\n",
        "[host] host: Cy (a computer) is viewing this computer\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

class CountingActivity final : public UserActivity {
 public:
  int declared = 0;
  void declare() override { ++declared; }
};

TEST(DisplayWakerTest, DeclaresOnTheMainQueueEveryTime) {
  ManualQueue main;
  auto activity = std::make_shared<CountingActivity>();
  DisplayWaker waker(main, activity);
  waker.wakeDisplay();
  waker.wakeDisplay();
  // wakeDisplay only queues the work, so nothing is declared until the main queue runs. The two
  // calls aren't merged: both declarations arrive.
  EXPECT_EQ(activity->declared, 0);
  main.runUntilIdle();
  EXPECT_EQ(activity->declared, 2);
  // Without an activity nothing is queued at all, so the queue has no task to run.
  DisplayWaker(main, nullptr).wakeDisplay();
  EXPECT_EQ(main.runUntilIdle(), 0u);
}

}  // namespace
}  // namespace tessaranth::test
