/*
 * Runs PowerManager on a made-up power-supply folder and a private bus with fake desktop services,
 * and checks which sleep, lid, screen saver and display locks it holds. Each update call gives it
 * the link and streaming state; it combines them with mains power and the lid setting, and the
 * tests then ask the fakes what is held. The last two tests take away the bus, then only logind,
 * to see what still works and what reason is given.
 */
#include "session/power_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/fake_desktop_services.h"
#include "support/private_system_bus.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// A sysfs power-supply tree of the test's own.
struct SupplyTree {
  fs::path root;
  SupplyTree() {
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "supply-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~SupplyTree() { fs::remove_all(root); }
  // Replaces the whole value, so a test changes one reading by writing the same name again.
  void write(const std::string& supply, const std::string& name, const std::string& value) {
    fs::create_directories(root / supply);
    std::ofstream(root / supply / name) << value << "\n";
  }
  void onBattery() {
    write("AC", "type", "Mains");
    write("AC", "online", "0");
    write("BAT0", "type", "Battery");
    write("BAT0", "status", "Discharging");
    write("BAT0", "capacity", "57");
  }
};

TEST(PowerManagerRulesTest, MainsAndBattery) {
  SupplyTree tree;
  EXPECT_TRUE(PowerManager::onACPower(tree.root));  // no supplies: a desktop on mains
  EXPECT_FALSE(PowerManager::batteryAt(tree.root));
  tree.onBattery();
  EXPECT_FALSE(PowerManager::onACPower(tree.root));
  EXPECT_EQ(PowerManager::batteryAt(tree.root), (Battery{57, false}));
  // Either sign is enough for mains: here AC still says offline but the battery is not
  // discharging, and below the battery says discharging while AC is online.
  tree.write("BAT0", "status", "Full");
  EXPECT_TRUE(PowerManager::onACPower(tree.root));
  tree.write("BAT0", "status", "Discharging");
  tree.write("AC", "online", "1");
  EXPECT_EQ(PowerManager::batteryAt(tree.root), (Battery{57, true}));
  // Charge now/full when there is no capacity: 4 of 7 is 57 percent, truncated.
  fs::remove(tree.root / "BAT0" / "capacity");
  tree.write("BAT0", "charge_now", "4");
  tree.write("BAT0", "charge_full", "7");
  EXPECT_EQ(PowerManager::batteryAt(tree.root)->percent, 57);
}

class PowerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(login1.running());
    ASSERT_TRUE(services.running());
    tree.onBattery();
    std::string pattern = (fs::temp_directory_path() / "defaults-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  }
  void TearDown() override { fs::remove_all(folder); }

  PowerManager::Sources sources() {
    PowerManager::Sources s;
    s.systemBus = SystemBus::open();
    // The private bus stands in for the session bus too: the fake owns the desktop's names there.
    s.sessionBus = s.systemBus;
    s.defaults = defaults;
    s.powerSupplyRoot = tree.root;
    s.keepDisplayOn = [this](bool on) { display.push_back(on); };
    return s;
  }
  // A failed query gives "?", which cannot be mistaken for the empty list of no locks.
  std::string inhibitors() { return login1.query("inhibitors").value_or("?"); }

  // Declared before the fakes because they connect to it when built, and so destroyed after them.
  PrivateSystemBus bus;
  FakeLogin1 login1{bus};
  FakeDesktopServices services{bus.address(), "screensaver"};
  SupplyTree tree;
  fs::path folder;
  std::shared_ptr<UserDefaults> defaults;
  std::vector<bool> display;
};

TEST_F(PowerManagerTest, LocksFollowTheLinkAndStreaming) {
  PowerManager power(sources());
  EXPECT_TRUE(power.lidHelperInstalled());
  power.update(false, false);
  EXPECT_EQ(inhibitors(), "");
  EXPECT_EQ(services.inhibitors(), 0);

  power.update(true, true);
  // Lid mode is on by default.
  EXPECT_EQ(inhibitors(), "idle:block,handle-lid-switch:block");
  EXPECT_EQ(services.inhibitors(), 1);
  // One entry only: the first update, with nothing to keep on, made no call, and the repeated one
  // below adds none. The callback hears changes, not states.
  EXPECT_EQ(display, std::vector<bool>{true});
  power.update(true, true);  // nothing new
  EXPECT_EQ(inhibitors(), "idle:block,handle-lid-switch:block");
  EXPECT_EQ(services.inhibitors(), 1);

  ASSERT_FALSE(defaults->set("lidMode", false));
  // The setting is read again at this update: the lid lock goes while the idle lock stays for the
  // link. Streaming has stopped, so the display is let go.
  power.update(true, false);
  EXPECT_EQ(inhibitors(), "idle:block");
  EXPECT_EQ(display, (std::vector<bool>{true, false}));

  power.update(false, false);
  EXPECT_EQ(inhibitors(), "");
  EXPECT_EQ(services.inhibitors(), 0);

  power.update(true, true);
  power.releaseAll();
  EXPECT_EQ(inhibitors(), "");
  EXPECT_EQ(services.inhibitors(), 0);
  EXPECT_EQ(display, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PowerManagerTest, MainsKeepsAwakeWithoutALink) {
  tree.write("AC", "online", "1");
  {
    PowerManager power(sources());
    power.update(false, false);
    EXPECT_EQ(inhibitors(), "idle:block,handle-lid-switch:block");
  }
  // Gone with the manager.
  EXPECT_EQ(inhibitors(), "");
}

TEST_F(PowerManagerTest, ASecondInstanceNeverHoldsTheLidSwitch) {
  auto s = sources();
  // Lid mode is still on by default here, so this flag alone keeps the lid lock away.
  s.ownsSleepSetting = false;
  PowerManager power(std::move(s));
  power.update(true, false);
  EXPECT_EQ(inhibitors(), "idle:block");
}

TEST_F(PowerManagerTest, LockStateAndHelper) {
  PowerManager power(sources());
  EXPECT_FALSE(power.isScreenLocked());
  ASSERT_TRUE(login1.setSessionProperty("LockedHint", "b", "true"));
  EXPECT_TRUE(power.isScreenLocked());
  bool answered = false;
  power.installHelper([&](bool ok, std::optional<std::string> message) {
    answered = ok && message && !message->empty();
  });
  // Checked with no waiting in between, so the answer must come before installHelper returns, and
  // with a message even on success.
  EXPECT_TRUE(answered);
}

TEST(PowerManagerNoBusTest, EverythingElseWorks) {
  SupplyTree tree;
  tree.onBattery();
  PowerManager::Sources s;
  // No bus, no settings and no display callback are given, so update must cope without each of
  // them, and lid mode falls back to on.
  s.powerSupplyRoot = tree.root;
  PowerManager power(std::move(s));
  power.update(true, true);
  EXPECT_FALSE(power.holdsIdleInhibitor());
  EXPECT_FALSE(power.holdsScreenSaverInhibition());
  EXPECT_FALSE(power.lidHelperInstalled());
  EXPECT_FALSE(power.isScreenLocked());
  EXPECT_TRUE(power.lidModeEnabled());
  EXPECT_EQ(power.battery(), (Battery{57, false}));
  std::optional<bool> ok;
  std::optional<std::string> why;
  power.installHelper([&](bool done, std::optional<std::string> message) {
    ok = done;
    why = message;
  });
  // ok starts empty, so false shows that the callback ran and refused, not that it was never
  // called.
  EXPECT_EQ(ok, false);
  EXPECT_EQ(why, "there is no system bus, so logind can't be asked");
}

TEST(PowerManagerNoLogindTest, SetUpSaysThatLogindIsMissing) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.running());
  SupplyTree tree;
  PowerManager::Sources s;
  // The bus answers but no FakeLogin1 is on it, so the reason must name logind, not the bus.
  s.systemBus = SystemBus::open();
  ASSERT_NE(s.systemBus, nullptr);
  s.powerSupplyRoot = tree.root;
  PowerManager power(std::move(s));
  EXPECT_FALSE(power.lidHelperInstalled());
  std::optional<bool> ok;
  std::optional<std::string> why;
  power.installHelper([&](bool done, std::optional<std::string> message) {
    ok = done;
    why = message;
  });
  EXPECT_EQ(ok, false);
  EXPECT_EQ(why, "logind isn't running on this computer");
}

}  // namespace
}  // namespace tessaranth::test
