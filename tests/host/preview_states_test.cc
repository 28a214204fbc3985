// The host's preview states for the snapshot command: the common base every state starts from
// (whatever the host held before), what each named state adds, the sample links, figures and
// transfers, the application's release notes, and what the phone screen feature is told.

#include "host/preview_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "temp_folder.h"

namespace tessaranth::test {
namespace {

using std::chrono::seconds;

// The phone screen feature as the previews drive it: what it was told, in order.
class PreviewedPhone final : public PhoneScreenPort {
 public:
  // Calls are recorded as plain strings, so one vector comparison checks which calls were made,
  // their arguments and their order.
  void updatePhoneScreen() override { calls.push_back("update"); }
  void linkTakenOver() override { calls.push_back("take-over"); }
  void phoneLinkLost() override { calls.push_back("link lost"); }
  // The overrides with empty bodies leave no trace in calls, so a test can't notice whether a
  // preview made them.
  void phoneMessage(const std::shared_ptr<Session>&, MsgType, const Bytes&) override {}
  void woke(const std::string&, bool) override {}
  void debugCommand(const std::string&) override {}
  bool sharing() const override { return false; }
  // Folds both arguments into one string: no ended reason and an unseen state give "preview -",
  // while "stopped" with a seen state gives "preview stopped seen".
  void preview(std::optional<std::string> ended, bool stateSeen) override {
    calls.push_back("preview " + ended.value_or("-") + (stateSeen ? " seen" : ""));
  }
  std::vector<std::string> calls;
};

// GoogleTest builds a new fixture for each TEST_F, but the rows of a table inside one test share
// it, so those loops must reset whatever they compare.
class PreviewStatesTest : public ::testing::Test {
 protected:
  PreviewStatesTest() {
    // The clock is set to a fixed time so that expected times can be written as exact offsets from
    // now. Sources holds plain pointers to the clock and the phone, both declared before it and so
    // destroyed after it.
    clock.setWall(now);
    sources.clock = &clock;
    sources.version = "2.4";
    sources.build = 57;
    sources.phone = &phone;
  }

  // A host that held other values before the preview.
  void dirty() {
    // The optional fields are filled and the flags raised on purpose: a preview that edited the
    // held link instead of replacing it would leave values that the later link checks reject. The
    // other assignments work the same way, such as listening being false where the base expects
    // true.
    host.link = HostLink{"old", "Old", "relay", now, "3.0", 3, true, "linux", "host", true};
    host.stats = StreamStats{30, 1, 2, 3, 4, 5, "H.264", 6, 7, 8, 0.5, 2.0, true, true};
    host.phone = PhoneState{};
    host.transfers = std::vector<FileItem>{FileItem{"o9", "x", 1, 1, true, {}, std::nullopt}};
    host.phoneRelease = UpdateSource::Release{"1.0", 1, 2, "ab"};
    host.delivery = HostDelivery{"1.0", 1, 2};
    host.phoneLatencyMs = 99;
    host.addresses = std::vector<std::string>{"10.0.0.1"};
    host.code = std::string("AAAAAAAA");
    host.listening = false;
    host.relayState = RelayClient::State::failed("gone");
    // This held value is expected to survive a preview when sources names no changelog.
    host.changelog = std::vector<ChangelogEntry>{ChangelogEntry{"0.1", 1, "", "", {}, {}, {}, {}}};
  }

  // Device and link times are expected as ages before now; ago(now, 600) is ten minutes earlier.
  static WallTime ago(WallTime from, int s) { return from - seconds(s); }

  const WallTime now = WallTime(std::chrono::seconds(1'800'000'000));
  ManualClock clock;
  PreviewedPhone phone;
  PreviewSources sources;
  HostState host;
};

TEST_F(PreviewStatesTest, EveryStateStartsFromTheSameBase) {
  dirty();
  // "pair" serves as the view of the base, since it adds no link, transfers or release. Any
  // leftover from dirty() would therefore show up here.
  preview("pair", host, sources);

  const auto& devices = host.devices.get();
  // Stops the test on a wrong count, because the loop below runs to devices.size() and would
  // otherwise index past the three expected rows.
  ASSERT_EQ(devices.size(), 3u);
  // Ages are in seconds, paired first and last seen second: the phone was paired 30 days ago and
  // seen 5 hours ago, the MacBook 9 days and 2 days, the PC 3 days and 30 hours. A phone has no
  // kind; computers name their system.
  const std::vector<std::tuple<std::string, std::string, int, int, std::optional<std::string>>>
      expected = {{"a1", "Galaxy Z Fold8", 2'592'000, 18'000, std::nullopt},
                  {"b2", "MacBook Air", 777'600, 172'800, "mac"},
                  {"c3", "Workshop PC", 259'200, 108'000, "linux"}};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& [id, name, paired, seen, kind] = expected[i];
    EXPECT_EQ(devices[i].id, id);
    EXPECT_EQ(devices[i].name, name);
    EXPECT_EQ(devices[i].key, Bytes(32, 0));
    EXPECT_EQ(devices[i].pairedAt, ago(now, paired)) << id;
    EXPECT_EQ(devices[i].lastSeen, ago(now, seen)) << id;
    EXPECT_EQ(devices[i].kind, kind);
  }
  EXPECT_EQ(host.link.get(), std::nullopt);
  EXPECT_EQ(host.stats.get(), StreamStats{});
  EXPECT_EQ(host.phone.get(), defaultPhoneState());
  EXPECT_FALSE(host.phone->supported);
  EXPECT_TRUE(host.phone->screenOn);
  EXPECT_TRUE(host.transfers->empty());
  EXPECT_EQ(host.phoneRelease.get(), std::nullopt);
  EXPECT_EQ(host.delivery.get(), std::nullopt);
  EXPECT_EQ(host.phoneLatencyMs.get(), 0);
  EXPECT_EQ(host.addresses.get(), (std::vector<std::string>{"192.168.1.24", "100.101.7.42"}));
  EXPECT_EQ(host.code.get(), "R4TB7WHN");
  EXPECT_EQ(host.codeExpiresAt.get(), now + seconds(252));  // 4 minutes 12 seconds left
  EXPECT_TRUE(host.listening.get());
  EXPECT_TRUE(host.screenRecordingGranted.get());
  EXPECT_TRUE(host.accessibilityGranted.get());
  EXPECT_TRUE(host.lidHelperInstalled.get());
  EXPECT_TRUE(host.launchAtLogin.get());
  EXPECT_EQ(host.relayState.get(), RelayClient::State::ready());
  // No release notes shipped: the ones held stay.
  ASSERT_EQ(host.changelog->size(), 1u);
  EXPECT_EQ(host.changelog->front().version, "0.1");
  // The feature: no request, nothing ended, then its state recomputed.
  EXPECT_EQ(phone.calls, (std::vector<std::string>{"preview -", "update"}));
}

TEST_F(PreviewStatesTest, EachNamedStateAddsItsPart) {
  // A linked phone and a linked computer differ in more than the name: only the phone brings
  // latency, a phone state with control, and the "seen" flag.
  enum class Linked { none, phone, computer };
  struct Case {
    const char* name;
    Linked linked;
    std::size_t devices;
    // One flag stands for both the screen recording and the accessibility permission; they are
    // expected to change together.
    bool granted;
    std::size_t transfers;
    bool release;
    bool supported, asking, sharing;
    // Written as the recorder spells it, so "-" means that no ended reason was passed.
    const char* ended;  // what the feature is told
  };
  // "setup" empties the devices and withdraws the permissions, which dirty() doesn't restore. The
  // "pair" row after it thus also proves that the base puts them back.
  const std::vector<Case> cases = {
      {"setup", Linked::none, 0, false, 0, false, false, false, false, "-"},
      {"pair", Linked::none, 3, true, 0, false, false, false, false, "-"},
      {"notlinked", Linked::none, 3, true, 0, false, false, false, false, "-"},
      {"viewer", Linked::computer, 3, true, 0, false, false, false, false, "-"},
      {"updates", Linked::phone, 3, true, 0, true, true, false, false, "-"},
      {"asking", Linked::phone, 3, true, 3, false, true, true, false, "-"},
      {"sharing", Linked::phone, 3, true, 3, false, true, false, true, "-"},
      {"stopped", Linked::phone, 3, true, 3, false, true, false, false, "stopped"},
      {"denied", Linked::phone, 3, true, 3, false, true, false, false, "denied"},
      {"unsupported", Linked::phone, 3, true, 3, false, false, false, false, "-"},
      {"phone", Linked::phone, 3, true, 3, false, true, false, false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dirty();
    // The recorder is shared by the rows; without clearing it, the exact comparison at the end
    // would include earlier rows' calls.
    phone.calls.clear();
    preview(c.name, host, sources);

    EXPECT_EQ(host.devices->size(), c.devices);
    EXPECT_EQ(host.screenRecordingGranted.get(), c.granted);
    EXPECT_EQ(host.accessibilityGranted.get(), c.granted);
    EXPECT_EQ(host.transfers->size(), c.transfers);
    EXPECT_EQ(host.phoneRelease->has_value(), c.release);
    // The release and its delivery appear together, and in this table only for "updates".
    EXPECT_EQ(host.delivery->has_value(), c.release);
    EXPECT_EQ(host.phone->supported, c.supported);
    EXPECT_EQ(host.phone->asking, c.asking);
    EXPECT_EQ(host.phone->sharing, c.sharing);

    const auto& link = host.link.get();
    const bool phoneLinked = c.linked == Linked::phone;
    EXPECT_EQ(link.has_value(), c.linked != Linked::none);
    if (c.linked == Linked::computer) {
      EXPECT_EQ(link->name, "MacBook Air");
      EXPECT_EQ(link->remote, "192.168.1.40");
      EXPECT_EQ(link->since, now);
      EXPECT_EQ(link->computer, "mac");
      // The equality also covers the fields not listed, which must have their defaults; the extra
      // figures and flags set by dirty() would fail it.
      EXPECT_EQ(host.stats.get(), (StreamStats{60, 31.2, 40.0, 3.0, 3024, 1964, "HEVC"}));
      EXPECT_EQ(host.phone.get(), defaultPhoneState());  // no phone
    }
    if (phoneLinked) {
      EXPECT_EQ(link->name, "Galaxy Z Fold8");
      EXPECT_EQ(link->remote, "192.168.1.31");
      EXPECT_EQ(link->since, ago(now, 600));  // linked 10 minutes ago
      EXPECT_EQ(link->computer, std::nullopt);
      EXPECT_EQ(host.stats.get(), (StreamStats{60, 24.6, 30.0, 6.0, 2560, 1600, "HEVC"}));
      EXPECT_EQ(host.phoneLatencyMs.get(), 38);
      EXPECT_TRUE(host.phone->control);
      EXPECT_EQ(host.phone->name, "Galaxy Z Fold8");
    } else {
      // dirty() left 99 here, so zero shows that the latency was reset, also when a computer is
      // linked.
      EXPECT_EQ(host.phoneLatencyMs.get(), 0);
    }
    if (link) {
      // Version and build come from the sources set in the fixture, so a linked peer appears to
      // run the application's own version.
      EXPECT_EQ(link->phoneVersion, "2.4");
      EXPECT_EQ(link->phoneBuild, 57);
      EXPECT_FALSE(link->relayed);
      EXPECT_EQ(link->clientHostId, std::nullopt);
      EXPECT_FALSE(link->takesImages);
    }
    // Exactly two calls are allowed, the preview before the update. Replacing the held link must
    // not be reported as a take-over or a lost link. For "denied" the list is "preview denied
    // seen", "update".
    EXPECT_EQ(phone.calls,
              (std::vector<std::string>{
                  std::string("preview ") + c.ended + (phoneLinked ? " seen" : ""), "update"}));
  }
}

TEST_F(PreviewStatesTest, TheSampleTransfersReleaseAndLinkIds) {
  preview("sharing", host, sources);
  const auto& items = host.transfers.get();
  ASSERT_EQ(items.size(), 3u);
  // The three samples cover a transfer in progress (20.1 of 48.2 MB, about 42 percent), a finished
  // one and a failed one.
  EXPECT_EQ(items[0], (FileItem{"o1", "Quarterly report \u2013 final (2).pdf", 48'200'000,
                                20'100'000, true, FileItem::State::sending(), std::nullopt}));
  // A finished item has equal byte counts, and this received file is the only sample with a path
  // on disk.
  EXPECT_EQ(items[1],
            (FileItem{"i1", "IMG_2041.jpg", 3'400'000, 3'400'000, false, FileItem::State::done(),
                      std::filesystem::path("/tmp/IMG_2041.jpg")}));
  EXPECT_EQ(items[2],
            (FileItem{"o2", "notes.txt", 2'000, 0, true,
                      FileItem::State::failed("Not enough space on the phone"), std::nullopt}));
  // Copied, because the next preview replaces the link and the old id is still needed for the
  // comparison.
  const std::string firstId = host.link.get()->id;
  // 36 characters is the length of a UUID in its usual text form; only the length is checked.
  EXPECT_EQ(firstId.size(), 36u);

  preview("updates", host, sources);
  // The phone app one build ahead, 11 of 18 MB on its way.
  EXPECT_EQ(host.phoneRelease.get(), (UpdateSource::Release{"9.9.0", 58, 18'000'000, ""}));
  // Version and total size must match the release above, so that both describe the same download,
  // about 61 percent done.
  EXPECT_EQ(host.delivery.get(), (HostDelivery{"9.9.0", 11'000'000, 18'000'000}));
  EXPECT_NE(host.link.get()->id, firstId);  // a new link each time
}

TEST_F(PreviewStatesTest, TheApplicationsReleaseNotesReplaceTheHeldOnesOnlyWhenReadable) {
  TempFolder folder;
  const auto file = folder / "changelog.json";
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nothing: no file
    std::vector<std::string> versions;    // the changelog afterwards
  };
  // A file that can't be read as an object with an entries array changes nothing, and one entry
  // that isn't an object rejects the whole file. An object entry lacking its build is merely
  // dropped, so "2.0" remains without "1.9". An empty array is valid and clears the changelog.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {"held"}},
      {"not JSON", "{", {"held"}},
      {"not an object", R"([{"version":"1.0","build":1}])", {"held"}},
      {"no entries", R"({"notes":[]})", {"held"}},
      {"entries not an array", R"({"entries":{"version":"1.0","build":1}})", {"held"}},
      {"an entry that is not an object",
       R"({"entries":[{"version":"1.0","build":1},"1.1"]})",
       {"held"}},
      {"no entries at all", R"({"entries":[]})", {}},
      {"entries, one without its build",
       R"({"entries":[{"version":"2.0","build":20,"title":"New"},{"version":"1.9"}]})",
       {"2.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a file, so no contents carry over from the row before. Removing a
    // file that doesn't exist is not an error, which the first row relies on.
    std::filesystem::remove(file);
    if (c.contents) folder.write("changelog.json", *c.contents);
    // Put back for each row, since a readable file replaces the list and the next row must again
    // start from "held".
    host.changelog = std::vector<ChangelogEntry>{ChangelogEntry{"held", 1, "", "", {}, {}, {}, {}}};
    sources.changelog = file;
    // The pointer may be null; preview must then skip both calls to the feature and still load the
    // notes.
    sources.phone = nullptr;  // no phone screen feature: nothing else to tell
    preview("pair", host, sources);
    std::vector<std::string> versions;
    for (const auto& entry : host.changelog.get()) versions.push_back(entry.version);
    EXPECT_EQ(versions, c.versions);
  }
  // The fixture's recorder was detached before each preview in this test, so it must have stayed
  // empty.
  EXPECT_TRUE(phone.calls.empty());
}

}  // namespace
}  // namespace tessaranth::test
