// nl80211's replies from the kernel: any bytes, cut into datagrams, go through the attribute walk
// (nested to any depth the bytes hold), the answer collector, every reply parser and the Wi-Fi
// reader itself, whose figures stay in their ranges and whose reads end within their timeouts.
//
// Input: datagrams, each a big-endian 16-bit length, the bytes, then a control byte: bit 0 stamps
// the datagram's messages with the sequence number of the request being answered (so the reader
// takes them), bit 1 lets one receive time out before it arrives.

#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/netlink_answer.h"
#include "platform/netlink_attributes.h"
#include "platform/netlink_messages.h"
#include "platform/nl80211_messages.h"
#include "platform/nl80211_radio.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_clock.h"

using namespace tessaranth;

namespace {

using Span = std::span<const std::uint8_t>;

struct Scripted {
  std::vector<std::uint8_t> bytes;
  bool stamp = false;
  bool silenceFirst = false;
};

// Every attribute lies inside the bytes it was read from; nested payloads are walked in turn.
void walk(Span bytes, int depth) {
  NetlinkAttributes attributes(bytes);
  std::size_t count = 0;
  while (const auto attribute = attributes.next()) {
    FUZZ_CHECK(attribute->value.data() >= bytes.data());
    FUZZ_CHECK(attribute->value.data() + attribute->value.size() <= bytes.data() + bytes.size());
    FUZZ_CHECK(++count <= bytes.size() / 4);
    (void)NetlinkAttributes::u32(attribute->value);
    (void)NetlinkAttributes::text(attribute->value);
    if (depth < 8) walk(attribute->value, depth + 1);
  }
}

void checkCodes(const WifiLink& link) {
  FUZZ_CHECK(link.phyMode >= 0 && link.phyMode <= 7);
  FUZZ_CHECK(link.rssi >= -128 && link.rssi <= 127);
  FUZZ_CHECK(link.noise >= -128 && link.noise <= 127);
  FUZZ_CHECK(link.transmitRate >= 0 && link.transmitRate <= 4294967295.0 / 10);
  if (link.channel) {
    FUZZ_CHECK(link.channel->number >= 1 && link.channel->number <= 235);
    FUZZ_CHECK(link.channel->band >= 1 && link.channel->band <= 3);
    FUZZ_CHECK(link.channel->width >= 0 && link.channel->width <= 5);
  }
}

void parseAll(Span datagram) {
  NetlinkMessages messages(datagram);
  while (const auto message = messages.next()) {
    FUZZ_CHECK(message->body.data() + message->body.size() <= datagram.data() + datagram.size());
    walk(message->body, 0);
    if (const auto attributes = NetlinkMessages::attributesAfter(message->body, GENL_HDRLEN)) {
      walk(*attributes, 0);
    }
    if (const auto id = Nl80211Messages::familyId(message->body)) FUZZ_CHECK(*id >= NLMSG_MIN_TYPE);
    if (const auto interface = Nl80211Messages::interface(message->body)) {
      if (interface->frequency) {
        const int band = Nl80211Messages::band(*interface->frequency);
        FUZZ_CHECK(band >= 0 && band <= 3);
        FUZZ_CHECK(Nl80211Messages::channel(*interface->frequency).has_value() == (band != 0));
      }
      if (interface->width) {
        const int width = Nl80211Messages::widthCode(*interface->width);
        FUZZ_CHECK(width >= 0 && width <= 5);
      }
    }
    if (const auto station = Nl80211Messages::station(message->body)) {
      for (int band = 0; band <= 3; ++band) {
        const int phy = Nl80211Messages::phyMode(*station, band);
        FUZZ_CHECK(phy >= 0 && phy <= 7);
      }
    }
    (void)Nl80211Messages::survey(message->body);
  }
}

void stamp(std::vector<std::uint8_t>& datagram, std::uint32_t sequence) {
  std::size_t at = 0;
  while (at + sizeof(nlmsghdr) <= datagram.size()) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + at, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) return;
    header.nlmsg_seq = sequence;
    std::memcpy(datagram.data() + at, &header, sizeof header);
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
}

// The kernel's side: the scripted datagrams in order, whatever was asked.
class ScriptedTransport final : public NetlinkTransport {
 public:
  ScriptedTransport(std::shared_ptr<std::deque<Scripted>> script,
                    std::shared_ptr<test::ManualClock> clock)
      : script_(std::move(script)), clock_(std::move(clock)) {}

  bool send(std::span<const std::uint8_t> request) override {
    const auto header = NetlinkMessages::fixed<nlmsghdr>(request);
    FUZZ_CHECK(header && header->nlmsg_len == request.size());
    sequence_ = header->nlmsg_seq;
    return true;
  }

  std::optional<std::vector<std::uint8_t>> receive(Duration timeout) override {
    FUZZ_CHECK(timeout > Duration::zero() && timeout <= Nl80211Radio::kReplyTimeout);
    if (script_->empty() || script_->front().silenceFirst) {
      if (!script_->empty()) script_->front().silenceFirst = false;
      clock_->advance(timeout);
      return std::nullopt;
    }
    Scripted next = std::move(script_->front());
    script_->pop_front();
    if (next.stamp) stamp(next.bytes, sequence_);
    return std::move(next.bytes);
  }

 private:
  std::shared_ptr<std::deque<Scripted>> script_;
  std::shared_ptr<test::ManualClock> clock_;
  std::uint32_t sequence_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  auto script = std::make_shared<std::deque<Scripted>>();
  while (!input.empty()) {
    const ByteView bytes = input.bytes(input.u16() % 8192);
    const std::uint8_t control = input.u8();
    script->push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (control & 1) != 0,
                       (control & 2) != 0});
  }

  NetlinkAnswer answer(1);
  for (const auto& datagram : *script) {
    parseAll(datagram.bytes);
    answer.feed(datagram.bytes);
  }
  if (answer.state() == NetlinkAnswer::State::refused) FUZZ_CHECK(answer.error() > 0);

  auto clock = std::make_shared<test::ManualClock>();
  Nl80211Radio::Dependencies deps;
  deps.clock = clock;
  deps.open = [script, clock]() -> std::unique_ptr<NetlinkTransport> {
    return std::make_unique<ScriptedTransport>(script, clock);
  };
  deps.interfaceIndex = [](const std::string&) { return 3u; };
  Nl80211Radio radio(std::move(deps));
  for (int read = 0; read < 2; ++read) {
    const MonoTime start = clock->now();
    if (const auto link = radio.read("wlan0")) checkCodes(*link);
    // At most the family and three questions, each bounded by its timeout.
    FUZZ_CHECK(clock->now() - start <= 4 * Nl80211Radio::kReplyTimeout);
  }
  return 0;
}
