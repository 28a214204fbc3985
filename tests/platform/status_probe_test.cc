// The machine-state probes behind a host's STATUS: battery, lid, lock, capture and input.

#include "platform/status_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/acpi_lid.h"
#include "platform/battery.h"
#include "platform/logind_session_state.h"
#include "platform/machine_info.h"
#include "support/private_system_bus.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed afterwards.
class TempFolder {
 public:
  // mkdtemp fills in the six X's inside the buffer it is given, so the pattern has to be a
  // writable string, and path_ is read from it after the call. When the call fails the constructor
  // throws, so the destructor does not run and nothing is removed.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessaranth-probe-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The overload taking an error_code reports a failed removal instead of throwing, because an
  // exception leaving a destructor would end the whole test program.
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  // Writes `files` (name → contents) into the subfolder `dir`.
  void write(const std::string& dir, const std::map<std::string, std::string>& files) const {
    // Creates missing parents too, so "power/BAT0" yields both levels. A folder that exists
    // already is no error, and files from an earlier call stay beside the new ones.
    fs::create_directories(path_ / dir);
    // Each stream is a temporary that closes at the end of its statement, so the contents have
    // left its buffer before the code under test opens the file.
    for (const auto& [name, contents] : files) std::ofstream(path_ / dir / name) << contents;
  }

 private:
  fs::path path_;
};

// --- Battery ---------------------------------------------------------------------------------

using Supplies = std::map<std::string, std::map<std::string, std::string>>;

struct BatteryCase {
  const char* name;
  // Supply folder → file name → contents. The contents end in a newline, as sysfs attributes do,
  // so the reader has to cope with it.
  Supplies supplies;
  // Nothing when no system battery should be found; otherwise the level in percent and whether the
  // machine counts as running on external power.
  std::optional<Battery> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class BatteryTest : public ::testing::TestWithParam<BatteryCase> {};

// Lays the case's supplies out as a folder tree and passes its root to readBattery, so the power
// supplies of the machine running the tests play no part.
TEST_P(BatteryTest, ReadsTheSystemBattery) {
  TempFolder root;
  for (const auto& [dir, files] : GetParam().supplies) root.write(dir, files);
  EXPECT_EQ(readBattery(root.path()), GetParam().expected);
}

// An adapter outranks the battery's status: laptopUnplugged has "Full" but its adapter says online
// 0, so it expects false. The energy and charge cases have neither adapter nor status and expect
// false as well. A full value of 0 gives no battery rather than a division by zero, and a level
// too large for 32 bits ends at 100. The case names become part of the test names, so they must be
// unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    PowerSupplies, BatteryTest,
    ::testing::Values(
        BatteryCase{"desktop", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}}, std::nullopt},
        BatteryCase{
            "laptopOnMains",
            {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}},
             {"BAT0", {{"type", "Battery\n"}, {"capacity", "57\n"}, {"status", "Charging\n"}}}},
            Battery{57, true}},
        BatteryCase{"laptopUnplugged",
                    {{"ADP1", {{"type", "Mains\n"}, {"online", "0\n"}}},
                     {"BAT0", {{"type", "Battery\n"}, {"capacity", "80\n"}, {"status", "Full\n"}}}},
                    Battery{80, false}},
        // Without an adapter the battery's own status tells.
        BatteryCase{
            "noAdapterCharging",
            {{"BAT0", {{"type", "Battery\n"}, {"capacity", "12\n"}, {"status", "Charging\n"}}}},
            Battery{12, true}},
        BatteryCase{
            "noAdapterDischarging",
            {{"BAT0", {{"type", "Battery\n"}, {"capacity", "12\n"}, {"status", "Discharging\n"}}}},
            Battery{12, false}},
        // No capacity file: energy now over full, truncated (4 of 7 is 57 %).
        BatteryCase{
            "fromEnergy",
            {{"BAT1",
              {{"type", "Battery\n"}, {"energy_now", "4000000\n"}, {"energy_full", "7000000\n"}}}},
            Battery{57, false}},
        BatteryCase{
            "fromCharge",
            {{"BAT1", {{"type", "Battery\n"}, {"charge_now", "1\n"}, {"charge_full", "3\n"}}}},
            Battery{33, false}},
        BatteryCase{
            "zeroFull",
            {{"BAT1", {{"type", "Battery\n"}, {"energy_now", "5\n"}, {"energy_full", "0\n"}}}},
            std::nullopt},
        BatteryCase{"nonsenseLevel",
                    {{"BAT0", {{"type", "Battery\n"}, {"capacity", "lots\n"}}}},
                    std::nullopt},
        BatteryCase{"levelOutOfRange",
                    {{"BAT0", {{"type", "Battery\n"}, {"capacity", "99999999999999\n"}}}},
                    Battery{100, false}},
        // A wireless mouse's battery is not the machine's.
        BatteryCase{"peripheralOnly",
                    {{"hidpp_battery_0",
                      {{"type", "Battery\n"}, {"scope", "Device\n"}, {"capacity", "90\n"}}}},
                    std::nullopt},
        BatteryCase{"absentBattery",
                    {{"BAT0", {{"type", "Battery\n"}, {"present", "0\n"}, {"capacity", "0\n"}}},
                     {"BAT1", {{"type", "Battery\n"}, {"capacity", "44\n"}}}},
                    Battery{44, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the fixture's name: the parameterised tests are registered as
// "PowerSupplies/BatteryTest", a separate suite.
TEST(BatteryTest, AMissingFolderMeansNoBattery) {
  EXPECT_EQ(readBattery("/nonexistent/power_supply"), std::nullopt);
}

// --- Lid -------------------------------------------------------------------------------------

struct LidCase {
  const char* name;
  std::map<std::string, std::string> lids;  // folder → state file
  // Nothing means that there is no lid to ask, which differs from a lid that is open.
  std::optional<bool> expected;
};

void PrintTo(const LidCase& c, std::ostream* os) { *os << c.name; }

class AcpiLidTest : public ::testing::TestWithParam<LidCase> {};

TEST_P(AcpiLidTest, ReadsTheLidSwitch) {
  TempFolder root;
  // Every entry becomes <root>/<folder>/state, so a case without lids leaves the root empty.
  for (const auto& [dir, state] : GetParam().lids) root.write(dir, {{"state", state}});
  EXPECT_EQ(acpiLidClosed(root.path()), GetParam().expected);
}

// One closed lid is enough: LID0 open with LID1 closed gives true. The run of spaces after
// "state:" belongs to the format and has to be skipped.
INSTANTIATE_TEST_SUITE_P(
    States, AcpiLidTest,
    ::testing::Values(LidCase{"none", {}, std::nullopt},
                      LidCase{"open", {{"LID0", "state:      open\n"}}, false},
                      LidCase{"closed", {{"LID0", "state:      closed\n"}}, true},
                      LidCase{"oneOfTwoClosed",
                              {{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}},
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Desktop and model -----------------------------------------------------------------------

struct DesktopCase {
  const char* name;
  // A raw pointer, so that a case can pass null, which is what getenv returns for an unset
  // variable.
  const char* value;
  std::optional<std::string> expected;
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class DesktopNameTest : public ::testing::TestWithParam<DesktopCase> {};

// The list is split at colons and only its first element counts: "ubuntu:GNOME" gives "ubuntu",
// while ":KDE" gives nothing rather than falling through to "kde".
TEST_P(DesktopNameTest, TakesTheFirstElementLowerCased) {
  EXPECT_EQ(desktopName(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DesktopNameTest,
                         ::testing::Values(DesktopCase{"unset", nullptr, std::nullopt},
                                           DesktopCase{"empty", "", std::nullopt},
                                           DesktopCase{"gnome", "GNOME", "gnome"},
                                           DesktopCase{"list", "ubuntu:GNOME", "ubuntu"},
                                           DesktopCase{"emptyFirst", ":KDE", std::nullopt},
                                           DesktopCase{"kde", "KDE", "kde"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelNameTest, ReadsTheFirmwaresProductNameWhenThereIsOne) {
  TempFolder root;
  EXPECT_EQ(modelName(root.path() / "missing"), std::nullopt);
  // A name of blanks alone counts as no name, just like the missing folder above.
  root.write("blank", {{"product_name", "  \n"}});
  EXPECT_EQ(modelName(root.path() / "blank"), std::nullopt);
  // The trailing blank and newline are cut off; inner spaces and capitals stay.
  root.write("named", {{"product_name", "ThinkPad X1 Carbon Gen 11 \n"}});
  EXPECT_EQ(modelName(root.path() / "named"), "ThinkPad X1 Carbon Gen 11");
}

// --- logind ----------------------------------------------------------------------------------

TEST(LogindSessionStateTest, ReadsLidAndLockFromLogindOnly) {
  // Locals are destroyed in reverse order, so the client and the fake logind are gone before the
  // daemon they talk to.
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  auto bus = SystemBus::open();
  ASSERT_NE(bus, nullptr);
  LogindSessionState logind(bus);

  // Nothing said yet: unknown, not false.
  EXPECT_EQ(logind.lidClosed(), std::nullopt);
  EXPECT_EQ(logind.locked(), std::nullopt);

  // The properties change after logind was constructed, and the same object has to report the new
  // values, so an answer fixed at construction would fail here. "b" is D-Bus's type code for a
  // boolean.
  ASSERT_TRUE(login1.setProperty("LidClosed", "b", "true"));
  ASSERT_TRUE(login1.setSessionProperty("LockedHint", "b", "true"));
  EXPECT_EQ(logind.lidClosed(), true);
  EXPECT_EQ(logind.locked(), true);

  ASSERT_TRUE(login1.setSessionProperty("LockedHint", "b", "false"));
  EXPECT_EQ(logind.locked(), false);
  // A property of another type is no answer.
  ASSERT_TRUE(login1.setProperty("LidClosed", "s", "yes"));
  // The lid was true a moment ago; the earlier value must not linger once the property has become
  // a string.
  EXPECT_EQ(logind.lidClosed(), std::nullopt);
}

TEST(LogindSessionStateTest, WithoutABusThereAreNoAnswers) {
  LogindSessionState logind(nullptr);
  EXPECT_EQ(logind.lidClosed(), std::nullopt);
  EXPECT_EQ(logind.locked(), std::nullopt);
}

// --- The whole probe -------------------------------------------------------------------------

TEST(LinuxStatusProbeTest, AnXDisplayWithXTestCanBeCapturedAndDriven) {
  TempFolder root;
  // There is no adapter folder here, so the status decides, and "Full" counts as external power:
  // hence Battery{70, true} below.
  root.write("power/BAT0", {{"type", "Battery\n"}, {"capacity", "70\n"}, {"status", "Full\n"}});
  root.write("lid/LID", {{"state", "state:      closed\n"}});
  LinuxStatusProbe::Sources sources;
  const std::string display = testDisplay();
  // Captures the name by value, since the function moves into the probe along with the other
  // sources.
  sources.openX = [display] { return XConnection::open(display); };
  sources.powerSupplyRoot = root.path() / "power";
  sources.lidRoot = root.path() / "lid";
  LinuxStatusProbe probe(std::move(sources));

  // No logind: the lid comes from ACPI, the lock is unknown (false).
  const SystemStatus status = probe.read();
  EXPECT_TRUE(status.screenRecording);
  EXPECT_TRUE(status.accessibility);
  EXPECT_TRUE(status.lidClosed);
  EXPECT_FALSE(status.locked);
  EXPECT_EQ(status.battery, (Battery{70, true}));
}

TEST(LinuxStatusProbeTest, LogindsLidWinsOverAcpi) {
  PrivateSystemBus daemon;
  FakeLogin1 login1(daemon);
  ASSERT_TRUE(login1.running());
  ASSERT_TRUE(login1.setProperty("LidClosed", "b", "false"));
  ASSERT_TRUE(login1.setSessionProperty("LockedHint", "b", "true"));
  TempFolder root;
  // ACPI says closed where logind says open, so the result shows which of the two was used.
  root.write("lid/LID", {{"state", "state:      closed\n"}});
  LinuxStatusProbe::Sources sources;
  // Reports that no display is there, which keeps this test independent of an X server.
  sources.openX = [] { return XUnavailable{XUnavailable::Reason::noDisplay, ""}; };
  sources.bus = SystemBus::open();
  // This folder is not created, so the probe must report no battery.
  sources.powerSupplyRoot = root.path() / "none";
  sources.lidRoot = root.path() / "lid";
  LinuxStatusProbe probe(std::move(sources));

  const SystemStatus status = probe.read();
  EXPECT_FALSE(status.lidClosed);
  EXPECT_TRUE(status.locked);
  EXPECT_EQ(status.battery, std::nullopt);
}

TEST(LinuxStatusProbeTest, UnderWaylandNeitherCaptureNorInputWork) {
  LinuxStatusProbe::Sources sources;
  // Counted by reference from inside the probe, so it is declared before the probe and outlives
  // it.
  int opens = 0;
  sources.openX = [&opens] {
    ++opens;
    return XUnavailable{XUnavailable::Reason::wayland, ""};
  };
  sources.powerSupplyRoot = "/nonexistent";
  sources.lidRoot = "/nonexistent";
  LinuxStatusProbe probe(std::move(sources));
  const SystemStatus status = probe.read();
  EXPECT_FALSE(status.screenRecording);
  EXPECT_FALSE(status.accessibility);
  // A display that appears later is still found.
  probe.read();
  // Two reads make two attempts: the failed one is not remembered, and constructing the probe
  // opens nothing, or the count would be 3.
  EXPECT_EQ(opens, 2);
}

}  // namespace
}  // namespace tessaranth::test
