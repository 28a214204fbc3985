#include "host/pairing_refresher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/manual_clock.h"
#include "support/manual_queue.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes deviceId(std::uint8_t fill) { return Bytes(16, fill); }
// The text form of deviceId() with the same fill, as touch() takes the id: 0xbb splits into 11 and
// 11, giving "bb" sixteen times.
std::string deviceHex(std::uint8_t fill) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    hex.push_back(digits[fill >> 4]);
    hex.push_back(digits[fill & 15]);
  }
  return hex;
}

class PairingRefresherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pairing-refresher-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer,
    // and root is taken only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    store = PairingStore::create(root / "support", main, {clock, PrivateFiles::posix(), writer});
    code.observe([this](const std::string&) { ++codeChanges; });
    codeExpiresAt.observe([this](const WallTime&) { ++expiryChanges; });
    devices.observe([this](const std::vector<PairedDevice>&) { ++deviceChanges; });
    // The callbacks read the fixture's fields when they are called, so a test can change
    // liveDevice after the refresher is made.
    refresher = std::make_unique<PairingRefresher>(
        store, PairingRefresher::Outputs{code, codeExpiresAt, devices, addresses},
        PairingRefresher::Collaborators{
            .refreshAddresses = [this] { ++addressRefreshes; },
            .hostName = "Anna's Laptop",
            .port = [] { return std::uint16_t{40123}; },
            .networkHostName = [] { return std::string("anna.local"); },
            .liveDeviceId = [this] { return liveDevice; },
            .closeLive = [this](const std::string& reason) { closed.push_back(reason); },
        });
  }
  void TearDown() override {
    // The refresher was given the store, so it goes first; the directory is removed once both have
    // been let go here.
    refresher.reset();
    store.reset();
    fs::remove_all(root);
  }

  void resetCounts() { codeChanges = expiryChanges = deviceChanges = 0; }

  fs::path root;
  // Must stay above the queues and codeExpiresAt: members are initialised in declaration order,
  // and those are built from the clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualQueue main{clock, "tessaranth.main"};
  std::shared_ptr<ManualQueue> writer = std::make_shared<ManualQueue>(clock, "tessaranth.pairing");
  std::shared_ptr<PairingStore> store;
  Published<std::string> code;
  Published<WallTime> codeExpiresAt{clock->wallNow()};
  Published<std::vector<PairedDevice>> devices;
  Published<std::vector<std::string>> addresses;
  std::unique_ptr<PairingRefresher> refresher;
  int codeChanges = 0;
  int expiryChanges = 0;
  int deviceChanges = 0;
  int addressRefreshes = 0;
  std::optional<std::string> liveDevice;
  std::vector<std::string> closed;
};

TEST_F(PairingRefresherTest, PublishesTheCodeOnlyWhenItChanges) {
  const WallTime issued = clock->wallNow();
  refresher->refresh();
  const std::string first = *code;
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(*codeExpiresAt, issued + 300s);
  EXPECT_EQ(codeChanges, 1);
  EXPECT_EQ(expiryChanges, 1);
  // The first publication has been counted; from zero, any later count is a republication.
  resetCounts();

  // The controller's 2 s refreshes up to exactly 300 s: the same code, nothing published.
  for (int i = 0; i < 150; ++i) {
    main.advance(2s);
    refresher->refresh();
  }
  EXPECT_EQ(*code, first);
  EXPECT_EQ(codeChanges + expiryChanges + deviceChanges, 0);

  // The code still holds at exactly 300 s, so one more millisecond is what replaces it. The new
  // expiry runs from this refresh, not from the old expiry.
  main.advance(1ms);
  refresher->refresh();
  EXPECT_NE(*code, first);
  EXPECT_EQ(*codeExpiresAt, clock->wallNow() + 300s);
  EXPECT_EQ(codeChanges, 1);
  EXPECT_EQ(expiryChanges, 1);
  EXPECT_EQ(deviceChanges, 0);
}

// An attempt in progress outlives the expiry: at 400 s the code is 100 s past it, yet refresh()
// keeps both code and expiry. Ending the attempt publishes nothing by itself here; the next
// refresh brings the new code.
TEST_F(PairingRefresherTest, KeepsTheCodeWhileAnAttemptHoldsIt) {
  refresher->refresh();
  const std::string first = *code;
  ASSERT_TRUE(store->beginPairingAttempt());
  main.advance(400s);
  refresher->refresh();
  EXPECT_EQ(*code, first);
  EXPECT_LT(*codeExpiresAt, clock->wallNow());
  store->endPairingAttempt();
  refresher->refresh();
  EXPECT_NE(*code, first);
}

// In hours from the first line, B is paired at 0 and seen at 95, A is paired at 28 and seen at 70,
// C and D are paired at 90. The sort key is the last sighting, or the pairing time without one:
// 95, 90, 90, 70 gives B, C, D, A.
TEST_F(PairingRefresherTest, OrdersDevicesByLastSeenElsePairedNewestFirst) {
  store->addDevice(deviceId(0xbb), "B");  // paired 100 h ago, seen 5 h ago
  main.advance(28h);
  store->addDevice(deviceId(0xaa), "A");  // paired 72 h ago, seen 30 h ago
  main.advance(42h);
  store->touch(deviceHex(0xaa), std::nullopt, std::nullopt);
  main.advance(20h);
  store->addDevice(deviceId(0xcc), "C");  // paired 10 h ago, never seen
  store->addDevice(deviceId(0xdd), "D");  // paired at the same moment: keeps the store's order
  main.advance(5h);
  store->touch(deviceHex(0xbb), std::nullopt, std::nullopt);
  main.advance(5h);

  refresher->refresh();
  std::vector<std::string> names;
  for (const auto& device : *devices) names.push_back(device.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "D", "A"}));
  resetCounts();
  refresher->refresh();
  EXPECT_EQ(deviceChanges, 0);
}

// The callback only counts, so the list stays empty until the test fills it; a filled list stops
// the requests.
TEST_F(PairingRefresherTest, AsksForAddressesOnlyWhileNoneArePublished) {
  refresher->refresh();
  EXPECT_EQ(addressRefreshes, 1);
  addresses = std::vector<std::string>{"192.168.1.20"};
  refresher->refresh();
  EXPECT_EQ(addressRefreshes, 1);
}

TEST_F(PairingRefresherTest, TheLinkCarriesThePublishedCodeAndPort) {
  // Publishes a code first, since the expected link below is built from it.
  refresher->refresh();
  addresses = std::vector<std::string>{"192.168.1.20"};
  const auto link = refresher->uri();
  EXPECT_TRUE(link.starts_with("tessaranth://pair?v=1&id=")) << link;
  EXPECT_NE(link.find("&n=Anna%27s%20Laptop&p=40123&a=192.168.1.20,anna.local&c=" + *code),
            std::string::npos)
      << link;
}

TEST_F(PairingRefresherTest, ForgettingTheLiveDeviceClosesItsLink) {
  const auto a = store->addDevice(deviceId(0xaa), "A");
  const auto b = store->addDevice(deviceId(0xbb), "B");

  liveDevice = std::nullopt;  // the live peer has not introduced itself yet
  // With no live id nothing can match, so B leaves the store and no link is closed.
  refresher->forget(b);
  EXPECT_TRUE(closed.empty());
  EXPECT_FALSE(store->device(deviceId(0xbb)));

  // Now a device is live, but forgetting a different one must leave its link alone.
  liveDevice = a.id;
  store->addDevice(deviceId(0xcc), "C");
  refresher->forget(*store->device(deviceId(0xcc)));
  EXPECT_TRUE(closed.empty());

  refresher->forget(a);
  EXPECT_EQ(closed, std::vector<std::string>{"device removed"});
  EXPECT_TRUE(store->devices().empty());
}

}  // namespace
}  // namespace tessaranth::test
