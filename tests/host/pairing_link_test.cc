/*
 * Pins the exact text of the pairing link, from its parts to the whole. The hex form of the host
 * id and the escaping of values are tested alone first, then the assembled link is compared with
 * them in place. Field order and separators are part of the expectation, so a change to either
 * fails here.
 */
#include "host/pairing_link.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

Bytes sampleId() {
  Bytes id(16);
  // Byte i becomes i * 17, which repeats one hex digit: 3 gives 33 and 15 gives 255, ff, the
  // largest that fits. Bytes 1 and 2 are then replaced, 10 to need a leading zero (0a) and 255 as
  // the maximum.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  id[1] = 10;
  id[2] = 255;
  return id;
}

TEST(PairingLinkTest, HexKeepsLeadingZeros) {
  EXPECT_EQ(PairingLink::hex(sampleId()), "000aff33445566778899aabbccddeeff");
  EXPECT_EQ(PairingLink::hex(Bytes(16, 0)).size(), 32u);
}

// Escaping works on UTF-8 bytes, so ü becomes two escapes, %C3%BC. The comma stays as it is
// because it separates the addresses, while & and = must be escaped or they would split the query.
TEST(PairingLinkTest, EncodesQueryValues) {
  const struct {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"Anna's Laptop", "Anna%27s%20Laptop"},
      {"192.168.1.20,host.local", "192.168.1.20,host.local"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"x&y=z+w#f?g/h", "x%26y%3Dz%2Bw%23f%3Fg%2Fh"},
      {"100%", "100%25"},
      {"Bürö", "B%C3%BCr%C3%B6"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairingLink::encodeQueryValue(c.value), c.encoded) << c.value;
  }
}

// The network host name goes last in the address list, after the numeric addresses.
TEST(PairingLinkTest, CarriesTheSixItemsInOrder) {
  PairingLink::Contents contents{.hostId = sampleId(),
                                 .hostName = "Anna's Laptop",
                                 .port = 52701,
                                 .addresses = {"192.168.1.20", "10.8.0.2"},
                                 .networkHostName = "anna-laptop.local",
                                 .code = "7K3M9QXR"};
  EXPECT_EQ(PairingLink::uri(contents),
            "tessaranth://pair?v=1&id=000aff33445566778899aabbccddeeff"
            "&n=Anna%27s%20Laptop&p=52701&a=192.168.1.20,10.8.0.2,anna-laptop.local&c=7K3M9QXR");
}

// With no addresses the list is the host name alone, without a leading comma.
TEST(PairingLinkTest, WithoutAddressesCarriesOnlyTheHostName) {
  PairingLink::Contents contents{.hostId = Bytes(16, 1),
                                 .hostName = "box",
                                 .port = 40123,
                                 .addresses = {},
                                 .networkHostName = "box.local",
                                 .code = "ABCDEFGH"};
  const auto link = PairingLink::uri(contents);
  EXPECT_TRUE(link.starts_with("tessaranth://pair?v=1&id=0101")) << link;
  EXPECT_NE(link.find("&p=40123&a=box.local&c=ABCDEFGH"), std::string::npos) << link;
}

}  // namespace
}  // namespace tessaranth
