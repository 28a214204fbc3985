/*
 * Checks how PairingInput::parse() turns typed or pasted text into a pairing request, or into
 * nothing. Each table row holds a text, the flag passed along with it and the whole expected
 * result; check() parses the text and compares the two field by field. The tables go through
 * links, bare codes and host addresses, and because one text can pass from one reading to the
 * next, some rows pin down which reading wins.
 */
#include "viewer/pairing_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaranth {
namespace {

// 32 lower-case hexadecimal digits, the full length of an id; the row that cuts off the first
// digit expects no id at all.
const std::string kId = "0123456789abcdef0123456789abcdef";
// 64 digits in lower case. The row with an upper-case room expects this same value, so parsing has
// to fold the case.
const std::string kRoom = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The other fields keep their defaults, so a row that expects this also claims that nothing else
// was filled in: "p=70000" must leave the port empty.
PairingInput codeOnly(const std::string& code) {
  PairingInput input;
  input.code = code;
  return input;
}

// Without a port argument the expected port is empty, so parse() has to report that none was given
// instead of filling in a usual one.
PairingInput address(const std::string& host, std::optional<std::uint16_t> port = std::nullopt) {
  PairingInput input;
  input.addresses = {host};
  input.port = port;
  return input;
}

// An empty `expected` means the whole text is refused. `codeTyped` is parse()'s second argument
// and tells it that a code already stands in the code field.
struct Case {
  const char* name;
  std::string text;
  bool codeTyped;
  std::optional<PairingInput> expected;
};

// A mismatch in whether there is a result ends the whole table, as ASSERT_EQ returns from this
// function; without that, the lines below could read an empty `expected`. Differences in single
// fields are reported and the loop goes on.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = PairingInput::parse(c.text, c.codeTyped);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->hostId, c.expected->hostId);
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->port, c.expected->port);
    EXPECT_EQ(got->addresses, c.expected->addresses);
    EXPECT_EQ(got->code, c.expected->code);
    EXPECT_EQ(got->os, c.expected->os);
    EXPECT_EQ(got->room, c.expected->room);
  }
}

TEST(PairingInputTest, ReadsPairingLinks) {
  // The link writes the id in mixed case, and the expected id is all lower case. It has no "o"
  // key, so `os` stays unset.
  PairingInput full;
  full.hostId = "0123456789abcdefabcdef0123456789";
  full.name = "Studio Mac";
  full.port = 52797;
  full.addresses = {"192.168.1.20", "studio.local"};
  full.code = "7K3MQ9XZ";

  // The link's "7k3m-q9xz" becomes "7K3MQ9XZ", and its empty "r=" leaves the room unset.
  PairingInput linux;
  linux.hostId = kId;
  linux.name = "build-box";
  linux.port = 52701;
  linux.addresses = {"10.0.0.5"};
  linux.code = "7K3MQ9XZ";
  linux.os = "linux";

  // A room is enough without a code, while an id and a name alone are not.
  PairingInput roomOnly;
  roomOnly.hostId = kId;
  roomOnly.room = kRoom;

  PairingInput trimmedAddresses = codeOnly("7K3MQ9XZ");
  trimmedAddresses.addresses = {"10.0.0.1", "host.local"};

  // The "%26" has to be decoded after the query is split at "&", or the name would end at "A+B ".
  PairingInput plus = codeOnly("7K3MQ9XZ");
  plus.name = "A+B & C";

  // An unusable value costs only its own field, but a malformed link is refused whole. With
  // "p=1&p=x" the last value counts even though it is no number, so the port is empty and not 1.
  check({
      {"a Mac host's link",
       "tessaranth://pair?v=1&id=0123456789ABCDEFabcdef0123456789&n=Studio%20Mac&p=52797"
       "&a=192.168.1.20,studio.local&c=7K3MQ9XZ",
       false, full},
      {"the Linux host program's link",
       "tessaranth://pair?v=1&id=" + kId + "&n=build-box&p=52701&a=10.0.0.5&c=7k3m-q9xz&o=linux&r=",
       false, linux},
      {"the scheme in capitals, spaces around", "  \tTESSARANTH://pair?c=7K3MQ9XZ\n", false,
       codeOnly("7K3MQ9XZ")},
      {"a short code and nothing else", "tessaranth://pair?c=SHORT", false, std::nullopt},
      {"a room that is not hexadecimal", "tessaranth://pair?c=7K3MQ9XZ&r=nothex", false,
       codeOnly("7K3MQ9XZ")},
      {"a room and no code", "tessaranth://pair?id=" + kId + "&r=" + kRoom, false, roomOnly},
      {"an upper-case room",
       "tessaranth://pair?id=" + kId +
           "&r=00112233445566778899AABBCCDDEEFF"
           "00112233445566778899AABBCCDDEEFF",
       false, roomOnly},
      {"no code, room or address", "tessaranth://pair?v=1&id=" + kId + "&n=Studio", false,
       std::nullopt},
      {"spaces and an empty piece in the addresses",
       "tessaranth://pair?c=7K3MQ9XZ&a=%2010.0.0.1%20,,%09host.local%20,%20", false,
       trimmedAddresses},
      {"a port out of range", "tessaranth://pair?c=7K3MQ9XZ&p=70000", false, codeOnly("7K3MQ9XZ")},
      {"an id of 31 digits", "tessaranth://pair?c=7K3MQ9XZ&id=" + kId.substr(1), false,
       codeOnly("7K3MQ9XZ")},
      {"the last occurrence wins", "tessaranth://pair?c=AAAAAAAA&c=7K3MQ9XZ&p=1&p=x", false,
       codeOnly("7K3MQ9XZ")},
      {"a later key without a value clears it", "tessaranth://pair?a=10.0.0.1&c=7K3MQ9XZ&a", false,
       codeOnly("7K3MQ9XZ")},
      {"a cleared code leaves nothing", "tessaranth://pair?c=7K3MQ9XZ&c", false, std::nullopt},
      {"\"+\" stays \"+\"", "tessaranth://pair?c=7K3MQ9XZ&n=A+B%20%26%20C", false, plus},
      {"an encoded key", "tessaranth://pair?%63=7K3MQ9XZ", false, codeOnly("7K3MQ9XZ")},
      {"a path and a fragment", "tessaranth://pair/?c=7K3MQ9XZ#top", false, codeOnly("7K3MQ9XZ")},
      // Not read as links; holding "/" they fail as addresses too.
      {"the host in capitals", "tessaranth://PAIR?c=7K3MQ9XZ", false, std::nullopt},
      {"another host", "tessaranth://open?c=7K3MQ9XZ", false, std::nullopt},
      {"a raw space", "tessaranth://pair?n=Studio Mac&c=7K3MQ9XZ", false, std::nullopt},
      {"a broken escape", "tessaranth://pair?c=7K3MQ9XZ&n=%zz", false, std::nullopt},
  });
}

// Unlike "%zz", these are well-formed escapes, so the link is still read; only the name is lost,
// because the bytes FF and FE never occur in UTF-8.
TEST(PairingInputTest, AValueThatIsNotUtf8CountsAsNone) {
  const auto input = PairingInput::parse("tessaranth://pair?c=7K3MQ9XZ&n=%FF%FE", false);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->name, std::nullopt);
  EXPECT_EQ(input->code, "7K3MQ9XZ");
}

TEST(PairingInputTest, ReadsBareCodes) {
  check({
      {"lower case with a hyphen", "7k3m-q9xz", false, codeOnly("7K3MQ9XZ")},
      {"hyphens anywhere", "-7K-3MQ9-XZ-", false, codeOnly("7K3MQ9XZ")},
      {"look-alike letters", "oIlU-0ILV", false, codeOnly("011V011V")},
      {"a space in the middle", "7K3M Q9XZ", false, std::nullopt},
      {"nine symbols", "7K3MQ9XZA", false, address("7K3MQ9XZA")},
      // With a code in the code field, a machine name that would pass as a code is an address.
      {"code typed elsewhere", "ABCDEFGH", true, address("ABCDEFGH")},
      {"an accented letter", "7K3MÉQ9XZ", false, std::nullopt},
  });
}

// After a plain host, a colon must be followed by a valid port, at most 65535, or the text is
// refused. After a bracketed host a bad remainder is dropped and the host kept. The unbracketed
// IPv6 row is taken whole, zone included.
TEST(PairingInputTest, ReadsAddresses) {
  check({
      {"address and port", "192.168.1.20:52799", false, address("192.168.1.20", 52799)},
      {"a name", "studio.local", false, address("studio.local")},
      {"an empty port", "192.168.1.20:", false, std::nullopt},
      {"a port of letters", "192.168.1.20:abc", false, std::nullopt},
      {"a port out of range", "192.168.1.20:65536", false, std::nullopt},
      {"bracketed IPv6 with a port", "[fe80::1]:52701", false, address("fe80::1", 52701)},
      {"bracketed IPv6, a port of letters", "[fe80::1]:abc", false, address("fe80::1")},
      {"bracketed IPv6, something else after", "[fe80::1]x", false, address("fe80::1")},
      {"bracketed IPv6, a colon alone", "[fe80::1]:", false, address("fe80::1")},
      {"empty brackets", "[]:52701", false, std::nullopt},
      {"IPv6 with a zone", "fe80::1%en0", false, address("fe80::1%en0")},
      {"a web address with a path", "https://example.com/pair", false, std::nullopt},
      {"a web address", "http://example.com", false, std::nullopt},
      {"a name with a space", "studio mac", false, std::nullopt},
      {"only spaces", "  \t \n", false, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"a mail address", "mailto:me@example.com", false, std::nullopt},
  });
}

}  // namespace
}  // namespace tessaranth
