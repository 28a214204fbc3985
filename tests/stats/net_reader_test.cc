/*
 * Runs the network reader over fixture proc and sys trees, with a hand-driven clock, a fixed
 * address lookup and a Wi-Fi source that counts its calls. A default route picks the interface,
 * the sys tree gives its kind, and byte counters from two successive reads give the rates. The
 * reader therefore carries state from one read to the next, and tests of rates or ages must use
 * one reader throughout. The last test compares the reader with the machine's own routes.
 */
#include "stats/net_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/proc_figures.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

// The IPv4 route table opens with this line of column names, so a table with no routes still holds
// it. The IPv6 table has no such line.
const std::string kHeader = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
// Destination and mask of all zeros make this a default route. Flags 0003 are "up" (1) plus
// "gateway" (2), and the metric decides between several such routes.
std::string defaultRoute(const std::string& name, int metric) {
  return name + "\t00000000\t0100A8C0\t0003\t0\t0\t" + std::to_string(metric) +
         "\t00000000\t0\t0\t0\n";
}
// An all-zero destination with prefix length 00 is the IPv6 default route. The numbers are
// hexadecimal, so the metric 00000400 is 1024, and the interface name comes last.
std::string defaultRoute6(const std::string& name) {
  const std::string zero(32, '0');
  return zero + " 00 " + zero + " 00 " + zero + " 00000400 00000001 00000000 00450003 " + name +
         "\n";
}

class CountingWifi final : public WifiDetails {
 public:
  // Shows whether a read asked for fresh details or used the kept ones.
  int calls = 0;
  std::optional<JsonValue> details(const std::string&) override {
    ++calls;
    return JsonValue{{"rssi", -60}};
  }
};

// The clock and the Wi-Fi source are shared with the reader, so a test can advance time and count
// calls after the reader is built. The files can likewise be rewritten between reads.
struct NetFixture {
  test::TempFolder root;
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<CountingWifi> wifi = std::make_shared<CountingWifi>();

  // The type file goes first, because its folder must exist before a link can be made in it. The
  // device link points at nothing in the fixture: its presence is what marks real hardware. extra
  // adds a folder that marks a wireless interface.
  void interface(const std::string& name, int type, bool device, const char* extra = nullptr) {
    root.write("sys/class/net/" + name + "/type", std::to_string(type) + "\n");
    if (device) fs::create_symlink("../../devices/x", root / ("sys/class/net/" + name + "/device"));
    if (extra) fs::create_directories(root / ("sys/class/net/" + name + "/" + extra));
  }
  void counters(const std::string& name, std::uint64_t rx, std::uint64_t tx) {
    root.write("sys/class/net/" + name + "/statistics/rx_bytes", std::to_string(rx) + "\n");
    root.write("sys/class/net/" + name + "/statistics/tx_bytes", std::to_string(tx) + "\n");
  }
  NetReader reader() {
    NetReader::Dependencies deps;
    deps.proc = root / "proc";
    deps.sys = root / "sys";
    deps.clock = clock;
    deps.address = [](const std::string& name) -> std::optional<std::string> {
      if (name == "eth0") return "192.168.1.5";
      return std::nullopt;
    };
    deps.wifi = wifi;
    return NetReader(std::move(deps));
  }
};

// Type 1 with a device is Ethernet, unless a wireless or phy80211 folder makes it Wi-Fi. Type 1
// without a device, like veth1, is "other", and the tunnel types 65534 and 512 share the name
// "VPN".
TEST(NetReader, InterfaceKinds) {
  NetFixture f;
  f.interface("eth0", 1, true);
  f.interface("wlan0", 1, true, "wireless");
  f.interface("wlp2s0", 1, true, "phy80211");
  f.interface("tun0", 65534, false);
  f.interface("ppp0", 512, false);
  f.interface("veth1", 1, false);
  f.interface("lo", 772, false);
  const auto kinds = interfaceKinds(f.root / "sys");
  const std::map<std::string, InterfaceKind> expected = {
      {"eth0", {"ethernet", "eth0"}}, {"wlan0", {"wifi", "wlan0"}}, {"wlp2s0", {"wifi", "wlp2s0"}},
      {"tun0", {"vpn", "VPN"}},       {"ppp0", {"vpn", "VPN"}},     {"veth1", {"other", "veth1"}},
      {"lo", {"other", "lo"}}};
  EXPECT_EQ(kinds, expected);
}

TEST(NetReader, RoutesChooseThePrimaryInterface) {
  struct Case {
    const char* name;
    std::optional<std::string> route, route6;
    std::optional<std::string> expected;
  } cases[] = {
      {"ipv4", kHeader + defaultRoute("wlan0", 600) + defaultRoute("eth0", 100),
       defaultRoute6("wlan0"), "eth0"},
      {"ipv6 only", kHeader, defaultRoute6("wlan0"), "wlan0"},
      {"none", kHeader, std::nullopt, std::nullopt},
  };
  // In the first case eth0 wins with metric 100 against 600 although it is listed second, and the
  // IPv6 route to wlan0 does not count. IPv6 decides only when IPv4 has no default route.
  for (const auto& c : cases) {
    NetFixture f;
    f.interface("eth0", 1, true);
    f.interface("wlan0", 1, true, "wireless");
    if (c.route) f.root.write("proc/net/route", *c.route);
    if (c.route6) f.root.write("proc/net/ipv6_route", *c.route6);
    const auto object = f.reader().read(0);
    if (!c.expected) {
      EXPECT_FALSE(object) << c.name;
      continue;
    }
    ASSERT_TRUE(object) << c.name;
    EXPECT_EQ((*object)["interface"], *c.expected) << c.name;
  }
}

TEST(NetReader, RatesFromTheSecondSampleAndCountersThatGoBack) {
  NetFixture f;
  f.interface("eth0", 1, true);
  f.root.write("proc/net/route", kHeader + defaultRoute("eth0", 100));
  f.counters("eth0", 1000, 10);
  NetReader reader = f.reader();
  const auto first = reader.read(0);
  ASSERT_TRUE(first);
  // With no earlier counters to compare, rx and tx are absent rather than 0.
  EXPECT_EQ(
      *first,
      JsonValue(
          {{"interface", "eth0"}, {"kind", "ethernet"}, {"name", "eth0"}, {"ip", "192.168.1.5"}}));
  // Past 4 GiB in one interval the 64-bit counters still give the right rate.
  f.counters("eth0", 1000 + 6'000'000'000ull, 3010);
  // The argument is the seconds since the last read: 6,000,000,000 bytes over 2 s give
  // 3,000,000,000, and (3010 - 10) / 2 gives 1500.
  const auto second = reader.read(2.0);
  EXPECT_EQ((*second)["rx"], 3'000'000'000);
  EXPECT_EQ((*second)["tx"], 1500);
  // Counters below their last values, as after a reset, give 0 and not a negative or wrapped rate.
  f.counters("eth0", 5, 5);
  const auto third = reader.read(1.0);
  EXPECT_EQ((*third)["rx"], 0);
  EXPECT_EQ((*third)["tx"], 0);
}

// The list of interfaces is made again only once older than 60 s: a route to an interface that
// came up since shows it as "other" until then.
TEST(NetReader, TheInterfaceListIsMadeAgainOnlyOnceOlderThanAMinute) {
  struct Case {
    Duration age;
    const char* kind;
  };
  // At exactly 60 s the old list still holds; one millisecond more has it made again.
  const Case cases[] = {{std::chrono::seconds(60), "other"},
                        {std::chrono::milliseconds(60001), "ethernet"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    NetFixture f;
    f.interface("eth0", 1, true);
    f.root.write("proc/net/route", kHeader + defaultRoute("eth0", 100));
    NetReader reader = f.reader();
    ASSERT_TRUE(reader.read(0));

    // Added after the first read has made the list, so the list does not know usb0 yet.
    f.interface("usb0", 1, true);
    f.root.write("proc/net/route", kHeader + defaultRoute("usb0", 100));
    f.clock->advance(c.age);
    const auto object = reader.read(1.0);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["interface"], "usb0");
    EXPECT_EQ((*object)["kind"], c.kind);
  }
}

TEST(NetReader, WifiDetailsAreKeptFourSecondsAndVpnIsNamed) {
  NetFixture f;
  f.interface("wlan0", 1, true, "wireless");
  f.interface("wg0", 65534, false);
  f.root.write("proc/net/route", kHeader + defaultRoute("wlan0", 100));
  NetReader reader = f.reader();
  EXPECT_EQ((*reader.read(0))["wifi"], JsonValue({{"rssi", -60}}));
  f.clock->advance(std::chrono::seconds(3));
  reader.read(3.0);
  EXPECT_EQ(f.wifi->calls, 1);
  // This makes the details exactly 4 s old, which is already too old, unlike the interface list,
  // which is still kept at its exact limit.
  f.clock->advance(std::chrono::seconds(1));
  reader.read(1.0);
  EXPECT_EQ(f.wifi->calls, 2);

  f.root.write("proc/net/route", kHeader + defaultRoute("wg0", 1));
  const auto vpn = reader.read(1.0);
  EXPECT_EQ((*vpn)["kind"], "vpn");
  EXPECT_EQ((*vpn)["name"], "VPN");
  // Details fetched for wlan0 a moment ago must not show up under another interface.
  EXPECT_FALSE(vpn->contains("wifi"));
}

TEST(NetReader, RealDefaultRouteIsNamed) {
  const auto route = defaultRouteIn(procText("/proc", "net/route").value_or(""));
  const auto route6 = defaultRoute6In(procText("/proc", "net/ipv6_route").value_or(""));
  const auto object = NetReader().read(0);
  // A machine without a default route is a valid place to run this; the reader must then give
  // nothing.
  if (!route && !route6) {
    EXPECT_FALSE(object);
    return;
  }
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)["interface"], route ? *route : *route6);
}

}  // namespace
}  // namespace tessaranth
