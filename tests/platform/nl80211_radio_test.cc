/*
 * Exercises Nl80211Radio::read against a scripted kernel, then against the running one. Builder
 * functions encode replies, a test queues them in a Kernel, and ScriptedTransport releases one
 * answer for each request the radio sends. A full read asks for the family id, the interface, the
 * stations and the survey, so answers must be queued in that order. Time comes from a manual clock
 * that moves only when a test advances it or a receive finds nothing pending. The closing tests
 * open real netlink sockets and need no wireless hardware.
 */
#include "platform/nl80211_radio.h"

#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "platform/generic_netlink_socket.h"
#include "platform/netlink_answer.h"
#include "platform/netlink_attributes.h"
#include "platform/netlink_messages.h"
#include "platform/netlink_request.h"
#include "support/manual_clock.h"
#include "support/netlink_builder.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// familyReply hands this id to the radio, which must then use it as the message type of its later
// requests.
constexpr std::uint16_t kFamily = 0x1c;
constexpr unsigned kIndex = 3;

// --- The kernel's replies, laid out as nl80211 sends them ----------------------------------------

genlmsghdr genl(std::uint8_t command) { return genlmsghdr{command, 1, 0}; }

// Ends a dump. The int payload is the dump's status, and 0 reports success.
Datagram done() { return NetlinkBuilder(NLMSG_DONE, NLM_F_MULTI).body(int{0}).build(); }

// Netlink carries error numbers negated, so refusal(ENODEV) puts -ENODEV in the message. Callers
// pass the positive errno constant.
Datagram refusal(int number) {
  nlmsgerr body{};
  body.error = -number;
  return NetlinkBuilder(NLMSG_ERROR).body(body).build();
}

// The controller's answer to the lookup by name. Its message type is GENL_ID_CTRL, because the
// controller sends it and not the family being looked up.
Datagram familyReply(std::uint16_t id = kFamily) {
  return NetlinkBuilder(GENL_ID_CTRL)
      .body(genl(CTRL_CMD_NEWFAMILY))
      .attribute(CTRL_ATTR_FAMILY_NAME, "nl80211")
      .u16(CTRL_ATTR_FAMILY_ID, id)
      .u32(CTRL_ATTR_VERSION, 1)
      .build();
}

struct InterfaceSpec {
  // Left empty, the reply has no frequency attribute at all, which is how the radioOff case
  // describes an interface without a channel.
  std::optional<std::uint32_t> frequency;
  std::optional<std::uint32_t> width;
  std::uint32_t type = NL80211_IFTYPE_STATION;
  // A multi-link connection: the channel only inside its link.
  bool inLink = false;
};

Datagram interfaceReply(const InterfaceSpec& spec) {
  const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
  NetlinkBuilder builder(kFamily);
  builder.body(genl(NL80211_CMD_NEW_INTERFACE))
      .u32(NL80211_ATTR_IFINDEX, kIndex)
      .attribute(NL80211_ATTR_IFNAME, "wlan0")
      .u32(NL80211_ATTR_WIPHY, 0)
      .u32(NL80211_ATTR_IFTYPE, spec.type)
      .attribute(NL80211_ATTR_MAC, mac, sizeof mac);
  // Opens the list of links and one entry in it. The frequency and width written next then land
  // inside that entry, so a reader that looks only at the top level finds no channel.
  if (spec.inLink) builder.nest(NL80211_ATTR_MLO_LINKS).nest(1).u8(NL80211_ATTR_MLO_LINK_ID, 0);
  if (spec.frequency) builder.u32(NL80211_ATTR_WIPHY_FREQ, *spec.frequency);
  if (spec.width) {
    // The centre sits 30 MHz above the primary channel: 5180 gives 5210, the middle of that 80 MHz
    // block. The same offset is used for every width.
    builder.u32(NL80211_ATTR_CHANNEL_WIDTH, *spec.width)
        .u32(NL80211_ATTR_CENTER_FREQ1, spec.frequency.value_or(0) + 30);
  }
  // Closes the link entry and then the list, so that the generation attribute below is back at the
  // top level.
  if (spec.inLink) builder.end().end();
  return builder.u32(NL80211_ATTR_GENERATION, 5).build();
}

// Describes one station entry of a dump. An empty optional leaves its attribute out, which is
// different from sending a zero.
struct StationSpec {
  std::optional<std::int8_t> signal;
  // In units of 100 kbit/s, as is the 32-bit form: 8667 stands for 866.7 Mbit/s. The cases send
  // either one alone, both or neither, since a reader has to cope with each combination.
  std::optional<std::uint16_t> bitrate;
  std::optional<std::uint32_t> bitrate32;
  // This is the attribute type to write, not an index; the index sent is 9. The type tells the
  // reader the generation, so an empty value describes a legacy rate.
  std::optional<std::uint16_t> mcs;  // NL80211_RATE_INFO_MCS, _VHT_MCS, _HE_MCS or _EHT_MCS
  std::uint32_t flagsSet = 1u << NL80211_STA_FLAG_ASSOCIATED | 1u << NL80211_STA_FLAG_AUTHORIZED;
  // When false, the whole nested rate attribute is left out, not merely emptied.
  bool rate = true;
};

// Writes a station up to the end of its information attribute and returns the builder with that
// nest closed. NLM_F_MULTI marks the message as part of a dump, which done() has to end.
NetlinkBuilder stationBuilder(const StationSpec& spec) {
  const std::uint8_t ap[6] = {0x02, 0, 0, 0, 0, 2};
  NetlinkBuilder builder(kFamily, NLM_F_MULTI);
  builder.body(genl(NL80211_CMD_NEW_STATION))
      .u32(NL80211_ATTR_IFINDEX, kIndex)
      .attribute(NL80211_ATTR_MAC, ap, sizeof ap)
      .nest(NL80211_ATTR_STA_INFO)
      .u32(NL80211_STA_INFO_INACTIVE_TIME, 40);
  // The attribute is one byte wide and holds a signed dBm value in two's complement: -52 goes out
  // as 204.
  if (spec.signal) builder.u8(NL80211_STA_INFO_SIGNAL, static_cast<std::uint8_t>(*spec.signal));
  if (spec.rate) {
    builder.nest(NL80211_STA_INFO_TX_BITRATE);
    if (spec.bitrate) builder.u16(NL80211_RATE_INFO_BITRATE, *spec.bitrate);
    if (spec.bitrate32) builder.u32(NL80211_RATE_INFO_BITRATE32, *spec.bitrate32);
    // The VHT stream count accompanies every MCS type. The htStationOn40MHz case therefore also
    // shows that this attribute alone must not make a station count as VHT.
    if (spec.mcs) builder.u8(*spec.mcs, 9).u8(NL80211_RATE_INFO_VHT_NSS, 2);
    builder.end();
  }
  // The flags mac80211 reports in station mode: authorized to associated.
  const std::uint32_t mask = 0xFE;
  // The mask names the flags being reported and the second field gives their values. Flag
  // constants are bit positions, hence the 1u << flag in the specs; 0xFE covers bits 1 to 7.
  nl80211_sta_flag_update flags{mask, spec.flagsSet};
  builder.attribute(NL80211_STA_INFO_STA_FLAGS, &flags, sizeof flags);
  return std::move(builder.end());
}

Datagram stationReply(const StationSpec& spec) { return stationBuilder(spec).build(); }

// One channel's entry in the survey dump. The noise is a signed byte like the signal, so -92 is
// sent as 164.
Datagram surveyEntry(std::uint32_t frequency, std::int8_t noise, bool inUse) {
  NetlinkBuilder builder(kFamily, NLM_F_MULTI);
  builder.body(genl(NL80211_CMD_NEW_SURVEY_RESULTS))
      .u32(NL80211_ATTR_IFINDEX, kIndex)
      .nest(NL80211_ATTR_SURVEY_INFO)
      .u32(NL80211_SURVEY_INFO_FREQUENCY, frequency)
      .u8(NL80211_SURVEY_INFO_NOISE, static_cast<std::uint8_t>(noise));
  // A flag attribute has no payload; its presence is the whole message. Writing it with a value of
  // 0 for the other channels would still mark them as in use.
  if (inUse) builder.flag(NL80211_SURVEY_INFO_IN_USE);
  return builder.end().build();
}

// --- The kernel's side of the socket, scripted -------------------------------------------------

// One answer per request, in order: its datagrams, each message stamped with the request's
// sequence number unless the script says otherwise; no answer at all for std::nullopt.
struct ScriptedAnswer {
  std::optional<std::vector<Datagram>> datagrams;
  bool keepSequence = false;
};

// State shared by a test, the radio's open function and the transport through one shared pointer.
// A test can thus add answers, change settings and inspect requests after the radio has taken
// ownership of its transport.
struct Kernel {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Used up from the front, one per request. They are matched by position alone, and nothing here
  // checks that an answer suits the question.
  std::deque<ScriptedAnswer> answers;
  std::vector<Datagram> requests;
  // Datagrams ready to be received, oldest first. They outlive a single read, so a leftover or
  // late reply is met by the next one.
  std::deque<Datagram> pending;
  // Unrelated notifications every 20 ms while no answer is pending.
  bool chatter = false;
  bool socketAvailable = true;
  int opens = 0;

  void answer(std::vector<Datagram> datagrams) { answers.push_back({std::move(datagrams)}); }
  // Uses up one request without answering it, so the answers queued afterwards still line up with
  // the requests that follow.
  void silence() { answers.push_back({std::nullopt}); }
};

// Writes the sequence number into each message of a datagram, because concat can put several in
// one. Headers are copied out and back with memcpy, as the byte buffer promises no alignment for
// nlmsghdr.
void stamp(Datagram& datagram, std::uint32_t sequence) {
  std::size_t at = 0;
  while (at + sizeof(nlmsghdr) <= datagram.size()) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + at, sizeof header);
    // A length below the header size could keep the walk from advancing, and one beyond the
    // remaining bytes would carry it outside the datagram. Either ends the walk.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) return;
    header.nlmsg_seq = sequence;
    std::memcpy(datagram.data() + at, &header, sizeof header);
    // Messages start on 4-byte boundaries: a length of 61 moves the walk by 64. The step may pass
    // the end, which the loop condition catches.
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
}

class ScriptedTransport final : public NetlinkTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

  // Records the request and moves its scripted answer to the pending queue. Sending always
  // succeeds here; a request without an answer shows up only as a receive that times out.
  bool send(std::span<const std::uint8_t> request) override {
    kernel_->requests.emplace_back(request.begin(), request.end());
    if (kernel_->answers.empty()) return true;
    auto answer = std::move(kernel_->answers.front());
    kernel_->answers.pop_front();
    if (!answer.datagrams) return true;
    // The reply has to echo the request's sequence number, since that is how the radio tells its
    // answer from other traffic. The request must hold at least a full header.
    const auto sequence = NetlinkMessages::fixed<nlmsghdr>(request)->nlmsg_seq;
    for (auto& datagram : *answer.datagrams) {
      if (!answer.keepSequence) stamp(datagram, sequence);
      kernel_->pending.push_back(std::move(datagram));
    }
    return true;
  }

  // Delivers pending datagrams without letting time pass. Otherwise it advances the manual clock
  // in place of waiting, so the timeout tests take no real time.
  std::optional<std::vector<std::uint8_t>> receive(Duration timeout) override {
    // A zero or negative timeout would mean that the caller went on receiving after its deadline.
    EXPECT_GT(timeout, Duration::zero());
    if (!kernel_->pending.empty()) {
      auto datagram = std::move(kernel_->pending.front());
      kernel_->pending.pop_front();
      return datagram;
    }
    // With less than 20 ms left, the call falls through to the plain timeout. The clock therefore
    // never moves further than the caller allowed.
    if (kernel_->chatter && timeout >= 20ms) {
      kernel_->clock->advance(20ms);
      return NetlinkBuilder(kFamily, 0, 0).body(genl(NL80211_CMD_NEW_SCAN_RESULTS)).build();
    }
    kernel_->clock->advance(timeout);
    return std::nullopt;
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

// Builds a radio whose socket, clock and interface lookup all come from the given kernel. The
// lambda holds a shared pointer, so the kernel lives as long as the radio can still open a socket.
Nl80211Radio radioFor(const std::shared_ptr<Kernel>& kernel) {
  Nl80211Radio::Dependencies deps;
  deps.clock = kernel->clock;
  deps.open = [kernel]() -> std::unique_ptr<NetlinkTransport> {
    // Counted before the availability check, so failed attempts are included.
    ++kernel->opens;
    if (!kernel->socketAvailable) return nullptr;
    return std::make_unique<ScriptedTransport>(kernel);
  };
  // Index 0 stands for an unknown name, the same convention as if_nametoindex.
  deps.interfaceIndex = [](const std::string& name) { return name == "wlan0" ? kIndex : 0u; };
  return Nl80211Radio(std::move(deps));
}

// What one request asked: message type, flags, command, and its interface index or family name.
struct Asked {
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint8_t command = 0;
  std::optional<std::uint32_t> index;
  std::string family;
  bool operator==(const Asked&) const = default;
};

void PrintTo(const Asked& asked, std::ostream* out) {
  *out << "{type " << asked.type << " flags " << asked.flags << " command " << int(asked.command)
       << " index " << asked.index.value_or(0) << " " << asked.family << "}";
}

// Decodes a recorded request into comparable fields. It also expects exactly one message per
// request and well-formed attributes, so each test that compares requests checks their encoding
// too.
Asked asked(const Datagram& request) {
  NetlinkMessages messages(request);
  const auto message = messages.next();
  EXPECT_TRUE(message);
  EXPECT_FALSE(messages.next());
  if (!message) return {};
  Asked out;
  out.type = message->type;
  out.flags = message->flags;
  // The command is the first byte of the generic netlink header.
  out.command = message->body.empty() ? std::uint8_t{0} : message->body[0];
  const auto attributes = NetlinkMessages::attributesAfter(message->body, GENL_HDRLEN);
  NetlinkAttributes walk(attributes.value_or(std::span<const std::uint8_t>{}));
  while (const auto attribute = walk.next()) {
    // Attribute numbers have meaning only within their family: 3 is the interface index in nl80211
    // but the version for the controller. The message type must therefore be checked along with
    // the attribute type.
    if (message->type == GENL_ID_CTRL && attribute->type == CTRL_ATTR_FAMILY_NAME) {
      out.family = NetlinkAttributes::text(attribute->value);
    } else if (message->type != GENL_ID_CTRL && attribute->type == NL80211_ATTR_IFINDEX) {
      out.index = NetlinkAttributes::u32(attribute->value);
    }
  }
  // Must follow the loop, because the walk also stops at an attribute it cannot parse and only
  // this check tells that from a normal end.
  EXPECT_FALSE(walk.malformed());
  return out;
}

const Asked kAskFamily{GENL_ID_CTRL, NLM_F_REQUEST, CTRL_CMD_GETFAMILY, std::nullopt, "nl80211"};
const Asked kAskInterface{kFamily, NLM_F_REQUEST, NL80211_CMD_GET_INTERFACE, kIndex, ""};
// Stations and survey are requested as dumps, so their answers are a series of messages closed by
// done(). The interface question gets a single reply.
const Asked kAskStations{kFamily, NLM_F_REQUEST | NLM_F_DUMP, NL80211_CMD_GET_STATION, kIndex, ""};
const Asked kAskSurvey{kFamily, NLM_F_REQUEST | NLM_F_DUMP, NL80211_CMD_GET_SURVEY, kIndex, ""};

std::vector<Asked> askedAll(const Kernel& kernel) {
  std::vector<Asked> out;
  for (const auto& request : kernel.requests) out.push_back(asked(request));
  return out;
}

// --- Replies to figures ----------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  Datagram interface;
  std::vector<Datagram> stations;  // the dump, without its end
  std::vector<Datagram> survey;    // likewise
  // Empty when read is expected to give nothing at all, as opposed to a link with some figures
  // left at 0.
  std::optional<WifiLink> expected;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class Nl80211RepliesTest : public ::testing::TestWithParam<ReplyCase> {};

// Queues four answers for every case. A case whose read ends early leaves the rest unused, which
// is fine because this test does not compare the requests.
TEST_P(Nl80211RepliesTest, GiveTheLinkFigures) {
  const auto& c = GetParam();
  auto kernel = std::make_shared<Kernel>();
  kernel->answer({familyReply()});
  kernel->answer({c.interface});
  auto stations = c.stations;
  // The end marker travels as a datagram of its own here, while answerAll packs it together with
  // the station. Both framings must be understood.
  stations.push_back(done());
  kernel->answer(stations);
  auto survey = c.survey;
  survey.push_back(done());
  kernel->answer(survey);
  auto radio = radioFor(kernel);
  const auto link = radio.read("wlan0");
  EXPECT_EQ(link.has_value(), c.expected.has_value());
  if (link && c.expected) {
    EXPECT_EQ(link->rssi, c.expected->rssi);
    EXPECT_EQ(link->noise, c.expected->noise);
    // The rate is scaled down from an integer count of 100 kbit/s, so it is compared within
    // rounding error instead of bit for bit.
    EXPECT_DOUBLE_EQ(link->transmitRate, c.expected->transmitRate);
    EXPECT_EQ(link->channel.has_value(), c.expected->channel.has_value());
    if (link->channel && c.expected->channel) {
      EXPECT_EQ(link->channel->number, c.expected->channel->number);
      EXPECT_EQ(link->channel->band, c.expected->channel->band);
      EXPECT_EQ(link->channel->width, c.expected->channel->width);
    }
    EXPECT_EQ(link->phyMode, c.expected->phyMode);
  }
}

// A noise or rssi of 0 means that no figure was reported, and a phy of 0 that the mode is unknown.
WifiLink figures(int rssi, int noise, double rate, std::optional<WifiLink::Channel> channel,
                 int phy) {
  return WifiLink{rssi, noise, rate, channel, phy};
}

// The entry in use sits between two others, so a reader that took the first or last one would
// report -92 or -88 instead of -95.
const std::vector<Datagram> kSurvey = {surveyEntry(5180, -92, false), surveyEntry(5500, -95, true),
                                       surveyEntry(2437, -88, false)};

// Overwrites a 16-bit length at a byte offset, in host byte order as netlink uses. The datagram is
// taken by value, so the caller's stays as it was; two bytes must exist at the offset.
Datagram withLength(Datagram datagram, std::size_t at, std::uint16_t length) {
  std::memcpy(datagram.data() + at, &length, sizeof length);
  return datagram;
}

// A station whose signal attribute lost its byte: the attribute is there, its value is not.
Datagram stationWithEmptySignal() {
  const std::uint8_t ap[6] = {0x02, 0, 0, 0, 0, 2};
  // No flags attribute is sent, yet the truncatedAttribute case expects figures: a station that
  // reports no flags still counts as connected. The rate of 1201 gives 120.1, and the empty signal
  // gives 0.
  return NetlinkBuilder(kFamily, NLM_F_MULTI)
      .body(genl(NL80211_CMD_NEW_STATION))
      .attribute(NL80211_ATTR_MAC, ap, sizeof ap)
      .nest(NL80211_ATTR_STA_INFO)
      .attribute(NL80211_STA_INFO_SIGNAL, nullptr, 0)
      .nest(NL80211_STA_INFO_TX_BITRATE)
      .u16(NL80211_RATE_INFO_BITRATE, 1201)
      .u8(NL80211_RATE_INFO_HE_MCS, 7)
      .end()
      .end()
      .build();
}

// A station whose information attribute claims more bytes than its message holds. The
// information starts after the 16-byte header, the 4-byte generic header, the 8-byte index and
// the 12-byte address attribute.
Datagram stationRunningPastItsMessage() {
  // Offset 40 is 16 + 4 + 8 + 12. The claimed 1024 bytes exceed the whole message, while the
  // message header keeps its true length, so only the attribute walk can notice. Adding an
  // attribute ahead of the information would shift this offset.
  return withLength(stationReply({-52, 12010, 12010, NL80211_RATE_INFO_HE_MCS}), 40, 0x0400);
}

// In heStation, 5500 MHz gives channel (5500 - 5000) / 5 = 100 in band 2, 80 MHz gives width code
// 3, 12010 gives 1201.0 Mbit/s and the HE attribute gives mode 6. Cases expecting nothing cover an
// interface without a channel, one in access point mode, and stations that are absent, not
// associated or unreadable. A direct-link peer is skipped in favour of the next station. Case
// names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Nl80211RepliesTest,
    ::testing::Values(
        ReplyCase{"heStation",
                  interfaceReply({5500, NL80211_CHAN_WIDTH_80}),
                  {stationReply({-52, 12010, 12010, NL80211_RATE_INFO_HE_MCS})},
                  kSurvey,
                  figures(-52, -95, 1201.0, WifiLink::Channel{100, 2, 3}, 6)},
        ReplyCase{"vhtStation",
                  interfaceReply({5180, NL80211_CHAN_WIDTH_80}),
                  {stationReply({-60, 8667, std::nullopt, NL80211_RATE_INFO_VHT_MCS})},
                  {surveyEntry(5180, -91, true)},
                  figures(-60, -91, 866.7, WifiLink::Channel{36, 2, 3}, 5)},
        ReplyCase{"legacyAt11Mbits",
                  interfaceReply({2437, NL80211_CHAN_WIDTH_20_NOHT}),
                  {stationReply({-70, 110, 110, std::nullopt})},
                  {surveyEntry(2437, -88, true)},
                  figures(-70, -88, 11.0, WifiLink::Channel{6, 1, 1}, 2)},
        ReplyCase{"legacyOfdmOn2GHz",
                  interfaceReply({2412, NL80211_CHAN_WIDTH_20_NOHT}),
                  {stationReply({-65, 540, 540, std::nullopt})},
                  {},
                  figures(-65, 0, 54.0, WifiLink::Channel{1, 1, 1}, 3)},
        ReplyCase{"legacyOn5GHz",
                  interfaceReply({5745, NL80211_CHAN_WIDTH_20_NOHT}),
                  {stationReply({-66, 60, 60, std::nullopt})},
                  {},
                  figures(-66, 0, 6.0, WifiLink::Channel{149, 2, 1}, 1)},
        ReplyCase{"htStationOn40MHz",
                  interfaceReply({2462, NL80211_CHAN_WIDTH_40}),
                  {stationReply({-58, 3000, 3000, NL80211_RATE_INFO_MCS})},
                  {},
                  figures(-58, 0, 300.0, WifiLink::Channel{11, 1, 2}, 4)},
        ReplyCase{"ehtOn6GHzAt320MHz",
                  interfaceReply({6115, NL80211_CHAN_WIDTH_320}),
                  {stationReply({-49, std::nullopt, 57648, NL80211_RATE_INFO_EHT_MCS})},
                  {},
                  figures(-49, 0, 5764.8, WifiLink::Channel{33, 3, 5}, 7)},
        ReplyCase{"multiLinkChannelFromItsLink",
                  interfaceReply({5955, NL80211_CHAN_WIDTH_160, NL80211_IFTYPE_STATION, true}),
                  {stationReply({-55, 24019, 24019, NL80211_RATE_INFO_EHT_MCS})},
                  {},
                  figures(-55, 0, 2401.9, WifiLink::Channel{1, 3, 4}, 7)},
        ReplyCase{
            "noStation", interfaceReply({5180, NL80211_CHAN_WIDTH_80}), {}, kSurvey, std::nullopt},
        ReplyCase{"radioOff", interfaceReply({}), {}, {}, std::nullopt},
        ReplyCase{"stillAuthenticating",
                  interfaceReply({5180, NL80211_CHAN_WIDTH_80}),
                  {stationReply({-60, 60, 60, std::nullopt, 1u << NL80211_STA_FLAG_AUTHENTICATED})},
                  {},
                  std::nullopt},
        ReplyCase{
            "directLinkPeerPassedOver",
            interfaceReply({5180, NL80211_CHAN_WIDTH_80}),
            {stationReply({-40, 8667, 8667, NL80211_RATE_INFO_VHT_MCS,
                           1u << NL80211_STA_FLAG_ASSOCIATED | 1u << NL80211_STA_FLAG_TDLS_PEER}),
             stationReply({-61, 4333, 4333, NL80211_RATE_INFO_VHT_MCS})},
            {},
            figures(-61, 0, 433.3, WifiLink::Channel{36, 2, 3}, 5)},
        ReplyCase{"accessPointMode",
                  interfaceReply({5180, NL80211_CHAN_WIDTH_80, NL80211_IFTYPE_AP}),
                  {stationReply({-50, 8667, 8667, NL80211_RATE_INFO_VHT_MCS})},
                  {},
                  std::nullopt},
        ReplyCase{"surveyWithoutTheInUseMark",
                  interfaceReply({5500, NL80211_CHAN_WIDTH_80}),
                  {stationReply({-52, 12010, 12010, NL80211_RATE_INFO_HE_MCS})},
                  {surveyEntry(5500, -95, false)},
                  figures(-52, 0, 1201.0, WifiLink::Channel{100, 2, 3}, 6)},
        ReplyCase{"noRateInformation",
                  interfaceReply({5500, NL80211_CHAN_WIDTH_80}),
                  {stationReply({-52, std::nullopt, std::nullopt, std::nullopt,
                                 1u << NL80211_STA_FLAG_ASSOCIATED, false})},
                  {},
                  figures(-52, 0, 0, WifiLink::Channel{100, 2, 3}, 0)},
        ReplyCase{"frequencyOutsideThePlan",
                  interfaceReply({58320, NL80211_CHAN_WIDTH_20}),
                  {stationReply({-52, 540, 540, std::nullopt})},
                  {},
                  figures(-52, 0, 54.0, std::nullopt, 3)},
        ReplyCase{"truncatedAttribute",
                  interfaceReply({5500, NL80211_CHAN_WIDTH_80}),
                  {stationWithEmptySignal()},
                  {},
                  figures(0, 0, 120.1, WifiLink::Channel{100, 2, 3}, 6)},
        ReplyCase{"attributeRunningPastItsMessage",
                  interfaceReply({5500, NL80211_CHAN_WIDTH_80}),
                  {stationRunningPastItsMessage()},
                  {},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The conversation -----------------------------------------------------------------------

void answerAll(Kernel& kernel, bool withFamily) {
  // Only a radio that has not yet learned the family id asks for it. Queuing this reply for a
  // later read would shift every following answer by one.
  if (withFamily) kernel.answer({familyReply()});
  kernel.answer({interfaceReply({5180, NL80211_CHAN_WIDTH_80})});
  // Station and end marker share one datagram here, whereas the survey below arrives in two.
  kernel.answer({concat({stationReply({-60, 8667, 8667, NL80211_RATE_INFO_VHT_MCS}), done()})});
  kernel.answer({surveyEntry(5180, -91, true), done()});
}

TEST(Nl80211RadioTest, LooksUpTheFamilyOnceThenAsksTheThreeQuestionsInOrder) {
  auto kernel = std::make_shared<Kernel>();
  answerAll(*kernel, true);
  answerAll(*kernel, false);
  auto radio = radioFor(kernel);
  const WifiLink expected = figures(-60, -91, 866.7, WifiLink::Channel{36, 2, 3}, 5);
  EXPECT_EQ(radio.read("wlan0"), expected);
  EXPECT_EQ(radio.read("wlan0"), expected);
  EXPECT_EQ(askedAll(*kernel),
            (std::vector<Asked>{kAskFamily, kAskInterface, kAskStations, kAskSurvey, kAskInterface,
                                kAskStations, kAskSurvey}));
  // Both reads must share one socket as well as one family lookup.
  EXPECT_EQ(kernel->opens, 1);
  // Each request has its own sequence number.
  std::vector<std::uint32_t> sequences;
  for (const auto& request : kernel->requests) {
    sequences.push_back(NetlinkMessages::fixed<nlmsghdr>(request)->nlmsg_seq);
  }
  // A set drops duplicates, so equal sizes mean that no number was used twice.
  EXPECT_EQ(std::set<std::uint32_t>(sequences.begin(), sequences.end()).size(), sequences.size());
}

TEST(Nl80211RadioTest, WithoutTheFamilyAsksAgainOnlyAfterFourSeconds) {
  auto kernel = std::make_shared<Kernel>();
  kernel->answer({refusal(ENOENT)});
  auto radio = radioFor(kernel);
  EXPECT_FALSE(radio.read("wlan0"));
  // Stops 1 ms short of the retry time. The read that follows must give nothing without sending a
  // request; the later 1 ms step reaches the limit exactly and must allow a new lookup.
  kernel->clock->advance(Nl80211Radio::kFamilyRetry - 1ms);
  EXPECT_FALSE(radio.read("wlan0"));
  EXPECT_EQ(askedAll(*kernel), std::vector<Asked>{kAskFamily});

  kernel->clock->advance(1ms);
  answerAll(*kernel, true);
  EXPECT_TRUE(radio.read("wlan0"));
  // One refused lookup plus the four requests of a full read.
  EXPECT_EQ(askedAll(*kernel).size(), 5u);
}

TEST(Nl80211RadioTest, AReplyThatNeverComesEndsInNothingWithinTheTimeout) {
  auto kernel = std::make_shared<Kernel>();
  kernel->answer({familyReply()});
  kernel->silence();  // the interface question goes unanswered
  auto radio = radioFor(kernel);
  const MonoTime start = kernel->clock->now();
  EXPECT_FALSE(radio.read("wlan0"));
  // The limit applies to the read as a whole, including the family lookup, and not to each
  // question separately.
  EXPECT_LE(kernel->clock->now() - start, Nl80211Radio::kReplyTimeout);
  EXPECT_EQ(askedAll(*kernel), (std::vector<Asked>{kAskFamily, kAskInterface}));

  // The late reply turns up ahead of the next answer and is not taken for it.
  const auto lateSequence = NetlinkMessages::fixed<nlmsghdr>(kernel->requests[1])->nlmsg_seq;
  Datagram late = interfaceReply({2412, NL80211_CHAN_WIDTH_20});
  // This datagram goes straight into the pending queue, past send(), so it has to be given the old
  // request's number by hand.
  stamp(late, lateSequence);
  kernel->pending.push_back(late);
  // The clock is not advanced first: an unanswered question must not start the four-second wait
  // that a failed family lookup does.
  answerAll(*kernel, false);
  const auto link = radio.read("wlan0");
  ASSERT_TRUE(link);
  // The late reply describes 2412 MHz, which would give channel 1. Channel 36 proves that the new
  // answer was used.
  EXPECT_EQ(link->channel, (WifiLink::Channel{36, 2, 3}));
}

TEST(Nl80211RadioTest, UnrelatedChatterDoesNotHoldTheReadPastItsTimeout) {
  auto kernel = std::make_shared<Kernel>();
  kernel->answer({familyReply()});
  kernel->answer({interfaceReply({5180, NL80211_CHAN_WIDTH_80})});
  kernel->silence();
  // Chatter starts only once the queue is empty, so the first two answers still arrive and the
  // station question is the one left waiting. If each notification restarted the timeout, this
  // read would never end.
  kernel->chatter = true;
  auto radio = radioFor(kernel);
  const MonoTime start = kernel->clock->now();
  EXPECT_FALSE(radio.read("wlan0"));
  EXPECT_LE(kernel->clock->now() - start, Nl80211Radio::kReplyTimeout);
}

TEST(Nl80211RadioTest, RefusalsEndTheReadExceptTheSurveys) {
  // Not a wireless interface: nothing, and no further question.
  auto kernel = std::make_shared<Kernel>();
  kernel->answer({familyReply()});
  kernel->answer({refusal(ENODEV)});
  auto radio = radioFor(kernel);
  EXPECT_FALSE(radio.read("wlan0"));
  // The refusal must stop the read before the station and survey questions.
  EXPECT_EQ(askedAll(*kernel), (std::vector<Asked>{kAskFamily, kAskInterface}));

  // A driver without a survey: the figures stand without the noise.
  kernel->answer({interfaceReply({5180, NL80211_CHAN_WIDTH_80})});
  kernel->answer({concat({stationReply({-60, 8667, 8667, NL80211_RATE_INFO_VHT_MCS}), done()})});
  kernel->answer({refusal(EOPNOTSUPP)});
  // A noise of 0 is the only trace that the refused survey leaves.
  EXPECT_EQ(radio.read("wlan0"), figures(-60, 0, 866.7, WifiLink::Channel{36, 2, 3}, 5));

  // An unknown interface is not asked about.
  const auto before = kernel->requests.size();
  // The lookup in radioFor gives index 0 for this name, and the read must end there without
  // sending anything.
  EXPECT_FALSE(radio.read("eth9"));
  EXPECT_EQ(kernel->requests.size(), before);
}

TEST(Nl80211RadioTest, ASocketThatCannotOpenIsTriedAgainAfterFourSeconds) {
  auto kernel = std::make_shared<Kernel>();
  kernel->socketAvailable = false;
  auto radio = radioFor(kernel);
  EXPECT_FALSE(radio.read("wlan0"));
  EXPECT_FALSE(radio.read("wlan0"));
  // Two reads but one attempt: the second falls inside the waiting time and must not try to open
  // the socket again.
  EXPECT_EQ(kernel->opens, 1);
  kernel->socketAvailable = true;
  kernel->clock->advance(Nl80211Radio::kFamilyRetry);
  answerAll(*kernel, true);
  EXPECT_TRUE(radio.read("wlan0"));
  EXPECT_EQ(kernel->opens, 2);
}

// --- This machine's kernel ---------------------------------------------------------------------

TEST(GenericNetlinkSocketTest, TheControllerAnswersAndSilenceEndsInNothing) {
  auto socket = GenericNetlinkSocket::open();
  ASSERT_TRUE(socket);
  // Nothing has been asked yet, so the receive has to give up after its 50 ms of real time.
  EXPECT_FALSE(socket->receive(50ms));

  // Asks the generic netlink controller about itself. Its id is the constant GENL_ID_CTRL on every
  // Linux system, so the expected answer is known without any wireless support.
  const genlmsghdr header{CTRL_CMD_GETFAMILY, 1, 0};
  ASSERT_TRUE(socket->send(NetlinkRequest(GENL_ID_CTRL, NLM_F_REQUEST, 77)
                               .fixed(&header, sizeof header)
                               .text(CTRL_ATTR_FAMILY_NAME, "nlctrl")
                               .bytes()));
  // Must be the sequence number used in the request above, or the reply would not be recognised as
  // its answer.
  NetlinkAnswer answer(77);
  while (answer.state() == NetlinkAnswer::State::waiting) {
    const auto datagram = socket->receive(2s);
    // Ends the test when no datagram comes within 2 seconds; the loop would otherwise have nothing
    // to feed and no reason to stop.
    ASSERT_TRUE(datagram);
    answer.feed(*datagram);
  }
  ASSERT_EQ(answer.state(), NetlinkAnswer::State::complete);
  ASSERT_EQ(answer.messages().size(), 1u);
  const auto attributes = NetlinkMessages::attributesAfter(answer.messages()[0].body, GENL_HDRLEN);
  ASSERT_TRUE(attributes);
  const auto id = NetlinkAttributes::find(*attributes, CTRL_ATTR_FAMILY_ID);
  ASSERT_TRUE(id);
  EXPECT_EQ(NetlinkAttributes::u16(*id), GENL_ID_CTRL);
}

TEST(Nl80211RadioTest, OnThisMachineAnInterfaceWithoutARadioGivesNothing) {
  // Built without arguments, the radio uses its real socket, clock and interface lookup. The
  // result holds whether or not this kernel offers nl80211, since the loopback interface has no
  // radio and the other name does not exist.
  Nl80211Radio radio;
  EXPECT_FALSE(radio.read("lo"));
  EXPECT_FALSE(radio.read("no-such-interface"));
}

}  // namespace
}  // namespace tessaranth::test
