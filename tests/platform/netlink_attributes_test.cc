/*
 * Checks both directions of the netlink byte format: walking through attributes and messages, and
 * writing a request. The input comes from the test's own builder, in several cases with a length
 * overwritten afterwards, so that the walk meets the damage at a known place. The request writer
 * is compared byte for byte with that same builder.
 */
#include "platform/netlink_attributes.h"

#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netlink_messages.h"
#include "platform/netlink_request.h"
#include "support/netlink_builder.h"

namespace tessaranth::test {
namespace {

// The attributes of a message built by the test's writer (after its 16-byte header).
Datagram attributesOf(const NetlinkBuilder& builder) {
  const Datagram message = builder.build();
  return Datagram(message.begin() + NLMSG_HDRLEN, message.end());
}

// What a walk saw of one attribute. The size stands in for the value's bytes, which keeps the
// expected lists short.
struct Seen {
  std::uint16_t type;
  bool nested;
  std::size_t size;
  bool operator==(const Seen&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print the lists when a comparison
// fails.
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{" << seen.type << (seen.nested ? " nested " : " ") << seen.size << "}";
}

std::vector<Seen> walk(const Datagram& bytes, bool* malformed = nullptr) {
  std::vector<Seen> out;
  NetlinkAttributes attributes(bytes);
  while (const auto attribute = attributes.next()) {
    out.push_back({attribute->type, attribute->nested, attribute->value.size()});
  }
  // next() gives nothing both at the end of the bytes and at damage, so only this flag, read after
  // the loop, tells the two apart.
  if (malformed) *malformed = attributes.malformed();
  return out;
}

// Overwrites the length of the attribute at this offset. It is the first field of the attribute's
// header and is kept in the host's byte order.
void setLength(Datagram& bytes, std::size_t at, std::uint16_t length) {
  std::memcpy(bytes.data() + at, &length, sizeof length);
}

TEST(NetlinkAttributesTest, WalksPaddedAndNestedAttributesAndStopsAtDamage) {
  // At 0 a 5-byte text (padded to 12), at 12 a nested attribute holding a u8 (padded), at 24 a
  // flag, at 28 a u32.
  const Datagram good = attributesOf(
      NetlinkBuilder(0x20).attribute(1, "wlan").nest(2).u8(7, 0xC4).end().flag(3).u32(4, 5180));
  // Sizes leave out an attribute's own header and padding. "wlan" counts 5 with its terminating
  // zero. The nested value counts 8, because the u8 inside it takes 4 bytes of header, 1 of value
  // and 3 of padding.
  const std::vector<Seen> all = {{1, false, 5}, {2, true, 8}, {3, false, 0}, {4, false, 4}};

  Datagram belowHeader = good;
  setLength(belowHeader, 24, 3);  // the flag's length below its own header
  Datagram pastEnd = good;
  setLength(pastEnd, 24, 64);                         // the flag runs past the bytes
  Datagram cutInValue(good.begin(), good.end() - 2);  // the u32 loses two bytes
  Datagram trailingPad = good;
  trailingPad.insert(trailingPad.end(), {0, 0, 0});  // three stray bytes: padding

  // Attributes before the damage are still given out, but the damaged one is not: the truncated
  // u32 is left out and not returned shortened. Leftovers smaller than a 4-byte header, such as
  // three bytes after the last attribute or two bytes alone, end the walk without counting as
  // damage.
  struct Case {
    const char* name;
    Datagram bytes;
    std::vector<Seen> seen;
    bool malformed;
  } cases[] = {
      {"whole", good, all, false},
      {"lengthBelowHeader", belowHeader, {all[0], all[1]}, true},
      {"lengthPastTheEnd", pastEnd, {all[0], all[1]}, true},
      {"truncatedValue", cutInValue, {all[0], all[1], all[2]}, true},
      {"trailingPadding", trailingPad, all, false},
      {"empty", {}, {}, false},
      {"halfAHeader", {8, 0}, {}, false},
  };
  for (const auto& c : cases) {
    bool malformed = false;
    EXPECT_EQ(walk(c.bytes, &malformed), c.seen) << c.name;
    EXPECT_EQ(malformed, c.malformed) << c.name;
  }

  // The nested attribute's payload is itself a walk.
  const auto nested = NetlinkAttributes::find(good, 2);
  ASSERT_TRUE(nested);
  const auto signal = NetlinkAttributes::find(*nested, 7);
  ASSERT_TRUE(signal);
  EXPECT_EQ(NetlinkAttributes::u8(*signal), 0xC4);
  EXPECT_EQ(NetlinkAttributes::u32(*NetlinkAttributes::find(good, 4)), 5180u);
  // The terminating zero is part of the value's 5 bytes but not of the text.
  EXPECT_EQ(NetlinkAttributes::text(*NetlinkAttributes::find(good, 1)), "wlan");
  EXPECT_FALSE(NetlinkAttributes::find(belowHeader, 4));  // beyond the damage
}

TEST(NetlinkAttributesTest, ValuesShorterThanTheirTypeGiveNothing) {
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  const std::span<const std::uint8_t> all(bytes);
  // Each of these spans is one byte too short for the type asked for.
  EXPECT_FALSE(NetlinkAttributes::u8(all.first(0)));
  EXPECT_FALSE(NetlinkAttributes::u16(all.first(1)));
  EXPECT_FALSE(NetlinkAttributes::u32(all.first(3)));
  // A value longer than its type is accepted and read from its start: the bytes 1 and 2 give
  // 0x0201 on a little-endian machine.
  EXPECT_EQ(NetlinkAttributes::u16(all), 0x0201);
  // Without a terminating zero the text ends where the value ends.
  const std::uint8_t unterminated[] = {'w', 'l', 'a', 'n'};
  EXPECT_EQ(NetlinkAttributes::text(unterminated), "wlan");
}

TEST(NetlinkMessagesTest, WalksADatagramAndStopsAtALengthPastIt) {
  const Datagram first = NetlinkBuilder(0x1c, NLM_F_MULTI, 7).u32(3, 4).build();
  const Datagram second = NetlinkBuilder(NLMSG_DONE, NLM_F_MULTI, 7).body(int{0}).build();
  Datagram damaged = concat({first, second});
  // The second message starts at first.size(). Its real length is 20, a 16-byte header and a
  // 4-byte body.
  damaged[first.size()] = 0xFF;  // the second message claims 255 bytes

  const Datagram both = concat({first, second});
  NetlinkMessages whole(both);
  const auto a = whole.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, 0x1c);
  EXPECT_EQ(a->flags, NLM_F_MULTI);
  EXPECT_EQ(a->sequence, 7u);
  // The body is what follows the header, here one attribute of 4 + 4 bytes.
  EXPECT_EQ(a->body.size(), 8u);
  const auto b = whole.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, NLMSG_DONE);
  EXPECT_FALSE(whole.next());
  EXPECT_FALSE(whole.malformed());

  NetlinkMessages cut(damaged);
  // The intact message before the damage is still given out.
  EXPECT_TRUE(cut.next());
  EXPECT_FALSE(cut.next());
  EXPECT_TRUE(cut.malformed());

  const std::uint8_t threeBytes[] = {1, 2, 3};
  // The second argument is the size of a fixed header in front of the attributes. The 4 bytes of a
  // generic netlink header do not fit into three, so there is no result, while a size of 0 leaves
  // all three bytes.
  EXPECT_FALSE(NetlinkMessages::attributesAfter(threeBytes, GENL_HDRLEN));
  EXPECT_EQ(NetlinkMessages::attributesAfter(threeBytes, 0)->size(), 3u);
}

// The request writer lays a message out exactly as the kernel's own layout (the test's writer).
TEST(NetlinkRequestTest, WritesTheKernelsLayout) {
  const genlmsghdr header{3, 1, 0};
  // Three bytes need one byte of padding, while "nl80211" with its terminating zero fills 8 and
  // needs none, so the comparison covers both cases.
  const std::uint8_t raw[] = {9, 8, 7};
  const Datagram written = NetlinkRequest(0x10, NLM_F_REQUEST | NLM_F_DUMP, 42)
                               .fixed(&header, sizeof header)
                               .text(2, "nl80211")
                               .u32(3, 0xAABBCCDD)
                               .attribute(4, raw)
                               .bytes();
  const Datagram expected = NetlinkBuilder(0x10, NLM_F_REQUEST | NLM_F_DUMP, 42)
                                .body(header)
                                .attribute(2, "nl80211")
                                .u32(3, 0xAABBCCDD)
                                .attribute(4, raw, sizeof raw)
                                .build();
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace tessaranth::test
