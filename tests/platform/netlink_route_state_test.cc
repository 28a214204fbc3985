/*
 * Checks how rtnetlink messages about links and addresses, applied in order, build up the network
 * path. The path is compared by its signature: the status, a bar and the sorted names of the
 * usable interfaces. An interface counts when it is up and running, is not loopback and has at
 * least one confirmed address of global scope. Helpers build single messages, and the
 * parameterized cases apply them to a fresh state and look at the end result. The other tests
 * cover recorded messages, the flags that apply() returns, damaged datagrams and clear().
 */
#include "platform/netlink_route_state.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "netlink_captures.h"
#include "support/netlink_builder.h"

namespace tessaranth::test {
namespace {

// Turns each pair of hex digits into one byte. The condition i + 1 < size() ignores a single digit
// left at the end and also holds for an empty text, where size() - 1 would wrap around.
Datagram fromHexText(const std::string& text) {
  Datagram bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// IFF_UP is the administrative setting, and IFF_RUNNING says that the link is operational. A
// usable interface needs both, so upWithoutCarrier and carrierButDown each leave one out.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// Ordinary link messages have the family AF_UNSPEC. AF_BRIDGE marks a message about a port's place
// in a bridge, which must not be taken for one about the interface itself.
Datagram link(std::uint16_t type, int index, const std::string& name, unsigned flags,
              unsigned char family = AF_UNSPEC) {
  ifinfomsg info{};
  info.ifi_family = family;
  info.ifi_index = index;
  info.ifi_flags = flags;
  return NetlinkBuilder(type).body(info).attribute(IFLA_IFNAME, name).build();
}

// The defaults describe a confirmed address of global scope, so a case spells out only what
// differs from that.
struct AddressSpec {
  int index;
  const char* text;  // numeric IPv4 or IPv6
  unsigned char scope = RT_SCOPE_UNIVERSE;
  std::uint32_t flags = 0;
  const char* local = nullptr;  // a different IFA_LOCAL (point-to-point)
};

// A colon in the text marks IPv6, which decides the family, the prefix length and whether 16 or 4
// bytes of address are written. An IPv4 message gets IFA_LOCAL even when it equals IFA_ADDRESS, as
// the kernel sends it.
Datagram address(std::uint16_t type, const AddressSpec& spec) {
  ifaddrmsg message{};
  bool v6 = std::strchr(spec.text, ':') != nullptr;
  message.ifa_family = v6 ? AF_INET6 : AF_INET;
  message.ifa_prefixlen = v6 ? 64 : 24;
  message.ifa_scope = spec.scope;
  message.ifa_index = static_cast<unsigned>(spec.index);
  std::uint8_t raw[16];
  inet_pton(message.ifa_family, spec.text, raw);
  NetlinkBuilder builder(type);
  builder.body(message).attribute(IFA_ADDRESS, raw, v6 ? 16 : 4);
  // On a point-to-point link IFA_ADDRESS is the far end and IFA_LOCAL the interface's own address,
  // so the two differ. An IPv6 message gets IFA_LOCAL only when the case names one.
  if (spec.local) {
    std::uint8_t local[16];
    inet_pton(message.ifa_family, spec.local, local);
    builder.attribute(IFA_LOCAL, local, v6 ? 16 : 4);
  } else if (!v6) {
    builder.attribute(IFA_LOCAL, raw, 4);
  }
  // The flags travel as a 32-bit attribute. The field in the fixed header has only 8 bits and
  // stays zero here, so a state that read only that field would miss the tentative and failed
  // cases.
  builder.attribute(IFA_FLAGS, &spec.flags, sizeof spec.flags);
  return builder.build();
}

TEST(NetlinkRouteStateTest, CapturedKernelMessagesGiveTheInterfaceWithAGlobalAddress) {
  NetlinkRouteState state;
  state.apply(fromHexText(kCapturedLinkV0));
  // The recorded dump includes its closing message, so this one call already reports dumpDone.
  auto result = state.apply(fromHexText(kCapturedAddressDump));
  EXPECT_TRUE(result.dumpDone);
  EXPECT_FALSE(result.overrun);
  // v1 is up too, but only with a link-local address (and it has no link message here).
  EXPECT_EQ(state.path().signature(), "satisfied|v0");
}

// Only the state after the last datagram is compared, so a case that tests a change first sets up
// what is to change.
struct PathCase {
  const char* name;
  std::vector<Datagram> datagrams;
  const char* signature;
};

// Without this, gtest would describe a case by its raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class NetlinkRouteStatePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NetlinkRouteStatePathTest, SignatureAfterMessages) {
  NetlinkRouteState state;
  for (const auto& datagram : GetParam().datagrams) state.apply(datagram);
  EXPECT_EQ(state.path().signature(), GetParam().signature);
  // The status must agree with the text. "unsatisfied" does not start with "satisfied", so the
  // prefix is enough to tell them apart.
  EXPECT_EQ(state.path().status == NetworkPath::Status::satisfied,
            std::string(GetParam().signature).starts_with("satisfied"));
}

// Links and addresses meet through the interface index. An address may therefore come before its
// link, and a renamed link keeps its address under the new name. An address that is sent again
// replaces its earlier entry, which is how a tentative one becomes confirmed. Removing one of two
// addresses leaves the interface usable. A removal of family AF_BRIDGE only says that the port
// left its bridge, so eth0 stays. In severalSortedByName docker0 has an address but is not
// running, and wlan0 comes second although its link was sent first.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetlinkRouteStatePathTest,
    ::testing::Values(
        PathCase{"nothing", {}, "unsatisfied|"},
        PathCase{"loopbackOnly",
                 {link(RTM_NEWLINK, 1, "lo", kUp | IFF_LOOPBACK),
                  address(RTM_NEWADDR, {1, "127.0.0.1", RT_SCOPE_HOST}),
                  address(RTM_NEWADDR, {1, "::1", RT_SCOPE_HOST})},
                 "unsatisfied|"},
        PathCase{"upWithoutCarrier",
                 {link(RTM_NEWLINK, 2, "eth0", IFF_UP), address(RTM_NEWADDR, {2, "192.0.2.7"})},
                 "unsatisfied|"},
        PathCase{
            "carrierButDown",
            {link(RTM_NEWLINK, 2, "eth0", IFF_RUNNING), address(RTM_NEWADDR, {2, "192.0.2.7"})},
            "unsatisfied|"},
        PathCase{"upWithoutAddress", {link(RTM_NEWLINK, 2, "eth0", kUp)}, "unsatisfied|"},
        PathCase{"linkLocalOnly",
                 {link(RTM_NEWLINK, 2, "eth0", kUp),
                  address(RTM_NEWADDR, {2, "fe80::1", RT_SCOPE_LINK})},
                 "unsatisfied|"},
        PathCase{"globalIPv4",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"})},
                 "satisfied|eth0"},
        PathCase{"globalIPv6Only",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "2001:db8::7"})},
                 "satisfied|eth0"},
        PathCase{"tentativeIPv6",
                 {link(RTM_NEWLINK, 2, "eth0", kUp),
                  address(RTM_NEWADDR, {2, "2001:db8::7", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE})},
                 "unsatisfied|"},
        PathCase{"tentativeThenConfirmed",
                 {link(RTM_NEWLINK, 2, "eth0", kUp),
                  address(RTM_NEWADDR, {2, "2001:db8::7", RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE}),
                  address(RTM_NEWADDR, {2, "2001:db8::7"})},
                 "satisfied|eth0"},
        PathCase{"duplicateDetectionFailed",
                 {link(RTM_NEWLINK, 2, "eth0", kUp),
                  address(RTM_NEWADDR, {2, "2001:db8::7", RT_SCOPE_UNIVERSE, IFA_F_DADFAILED})},
                 "unsatisfied|"},
        PathCase{"addressBeforeItsLink",
                 {address(RTM_NEWADDR, {2, "192.0.2.7"}), link(RTM_NEWLINK, 2, "eth0", kUp)},
                 "satisfied|eth0"},
        PathCase{"addressRemoved",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  address(RTM_DELADDR, {2, "192.0.2.7"})},
                 "unsatisfied|"},
        PathCase{"oneOfTwoAddressesRemoved",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  address(RTM_NEWADDR, {2, "2001:db8::7"}), address(RTM_DELADDR, {2, "192.0.2.7"})},
                 "satisfied|eth0"},
        PathCase{"pointToPointRemovedByItsLocalAddress",
                 {link(RTM_NEWLINK, 5, "ppp0", kUp | IFF_POINTOPOINT),
                  address(RTM_NEWADDR, {5, "198.51.100.1", RT_SCOPE_UNIVERSE, 0, "10.64.0.2"}),
                  address(RTM_DELADDR, {5, "198.51.100.1", RT_SCOPE_UNIVERSE, 0, "10.64.0.2"})},
                 "unsatisfied|"},
        PathCase{"wentDown",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  link(RTM_NEWLINK, 2, "eth0", IFF_UP)},
                 "unsatisfied|"},
        PathCase{"linkRemoved",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  link(RTM_DELLINK, 2, "eth0", 0)},
                 "unsatisfied|"},
        PathCase{"bridgePortLeftItsBridge",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  link(RTM_DELLINK, 2, "eth0", kUp, AF_BRIDGE)},
                 "satisfied|eth0"},
        PathCase{"renamed",
                 {link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"}),
                  link(RTM_NEWLINK, 2, "lan", kUp)},
                 "satisfied|lan"},
        PathCase{"severalSortedByName",
                 {concat({link(RTM_NEWLINK, 3, "wlan0", kUp), link(RTM_NEWLINK, 2, "eth0", kUp),
                          link(RTM_NEWLINK, 4, "docker0", IFF_UP)}),
                  concat({address(RTM_NEWADDR, {3, "192.0.2.8"}),
                          address(RTM_NEWADDR, {2, "2001:db8::7"}),
                          address(RTM_NEWADDR, {4, "172.17.0.1"})})},
                 "satisfied|eth0,wlan0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetlinkRouteStateTest, ControlMessagesEndDumpsOrAskForANewOne) {
  auto done = NetlinkBuilder(NLMSG_DONE, NLM_F_MULTI).body(int{0}).build();
  nlmsgerr refused{};
  // Netlink carries errno values negated. The zero in acknowledged below marks a success instead.
  refused.error = -EBUSY;
  nlmsgerr acknowledged{};
  // Both a done message and a refusal end a dump, because nothing more follows either of them,
  // while an acknowledgement ends none. NLM_F_DUMP_INTR says that the kernel's tables changed
  // during the dump. Its contents may then be inconsistent, so interruptedDump expects the end of
  // the dump and the overrun flag together.
  struct Case {
    const char* name;
    Datagram datagram;
    bool dumpDone;
    bool overrun;
  } cases[] = {
      {"done", done, true, false},
      {"refused", NetlinkBuilder(NLMSG_ERROR).body(refused).build(), true, false},
      {"acknowledged", NetlinkBuilder(NLMSG_ERROR).body(acknowledged).build(), false, false},
      {"overrun", NetlinkBuilder(NLMSG_OVERRUN).build(), false, true},
      {"interruptedDump",
       concat({NetlinkBuilder(RTM_NEWLINK, NLM_F_MULTI | NLM_F_DUMP_INTR).body(ifinfomsg{}).build(),
               done}),
       true, true},
      {"notification", link(RTM_NEWLINK, 2, "eth0", kUp), false, false},
  };
  for (const auto& c : cases) {
    NetlinkRouteState state;
    auto result = state.apply(c.datagram);
    EXPECT_EQ(result.dumpDone, c.dumpDone) << c.name;
    EXPECT_EQ(result.overrun, c.overrun) << c.name;
  }
}

// Damaged datagrams stop where the damage starts; what came before stays applied.
TEST(NetlinkRouteStateTest, DamagedDatagramsKeepWhatCameBefore) {
  // The expected signature comes from these two messages. Each case puts its damage behind them in
  // the same datagram.
  auto good = concat({link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"})});
  // Works on a copy, so that the cases do not build on each other.
  auto withTail = [&](Datagram tail) {
    auto out = good;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  auto laterLink = link(RTM_NEWLINK, 3, "wlan0", kUp);
  auto tooLong = laterLink;
  tooLong[0] = 0xff;  // nlmsg_len beyond the datagram
  auto tooShort = laterLink;
  // A message's length includes its 16-byte header, so 8 cannot be right, and a walk that followed
  // it would land in the middle of that header.
  std::uint32_t eight = 8;
  std::memcpy(tooShort.data(), &eight, sizeof eight);
  auto badAttribute = laterLink;
  // The name attribute right after the 16-byte header and 16-byte body claims 200 bytes.
  badAttribute[32] = 200;
  // Only the header is built, without the ifaddrmsg that an address message has to begin with.
  auto bodyMissing = NetlinkBuilder(RTM_NEWADDR).build();

  struct Case {
    const char* name;
    Datagram datagram;
  } cases[] = {
      {"lengthBeyondDatagram", withTail(tooLong)},
      {"lengthBelowHeader", withTail(tooShort)},
      {"attributeBeyondMessage", withTail(badAttribute)},
      {"addressWithoutBody", withTail(bodyMissing)},
      {"halfAHeader", withTail(Datagram(7, 0))},
  };
  for (const auto& c : cases) {
    NetlinkRouteState state;
    state.apply(c.datagram);
    EXPECT_EQ(state.path().signature(), "satisfied|eth0") << c.name;
  }
}

TEST(NetlinkRouteStateTest, ClearForgetsEverything) {
  NetlinkRouteState state;
  state.apply(concat({link(RTM_NEWLINK, 2, "eth0", kUp), address(RTM_NEWADDR, {2, "192.0.2.7"})}));
  // After this the state reads like one that has not seen a message: no interfaces and an
  // unsatisfied path.
  state.clear();
  EXPECT_EQ(state.path().signature(), "unsatisfied|");
}

}  // namespace
}  // namespace tessaranth::test
