/*
 * Checks which text may be opened as a web link. SafeURL::openable trims its input, then gives the
 * parsed parts of an http or https address with a host, or nothing. Url::parse is also tested by
 * itself, as it accepts more: a mailto address parses but does not open.
 */
#include "files/safe_url.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

TEST(SafeURLTest, WebLinksWithAHostOpen) {
  struct Case {
    std::string in;
    std::string host;
  } cases[] = {
      {"https://example.com/path/to?q=1&r=a%20b#frag", "example.com"},
      {" http://example.com ", "example.com"},
      {"\t\u00A0http://example.com/\u2028", "example.com"},
      {"HTTPS://EXAMPLE.COM", "EXAMPLE.COM"},
      {"https://user:pw@example.com:8443/x", "example.com"},
      {"http://[2001:db8::1]:80/", "[2001:db8::1]"},
      {"http://[v1.fe]/", "[v1.fe]"},
      {"http://192.168.1.4", "192.168.1.4"},
  };
  for (const auto& c : cases) {
    auto url = SafeURL::openable(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->host, c.host) << c.in;
  }
  auto full = SafeURL::openable(" https://example.com/a?b#c ");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text, "https://example.com/a?b#c");
  EXPECT_EQ(full->path, "/a");
  EXPECT_EQ(full->query, "b");
  EXPECT_EQ(full->fragment, "c");
}

TEST(SafeURLTest, EverythingElseIsRefused) {
  // Trimming reaches only the ends, so a space or tab inside the address refuses it. A percent
  // sign needs two hex digits: %zz and %4 both fail.
  const std::string refused[] = {
      "",
      "   ",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ssh://host",
      "https://",
      "https://exa mple.com/",
      "https://example.com/a\tb",
      "https://example.com/\x7F",
      "https:example.com",
      "//example.com/",
      "example.com",
      "https://example.com/caf\xC3\xA9",  // URIs are ASCII; raw text is refused, not repaired
      "https://example.com/%zz",
      "https://example.com/%4",
      "https://exa<mple.com/",
      "https://example.com/\"x\"",
      "https://[::1/",
      "https://[not:an:address]/",
      "https://example.com:80a/",
      "https://a@b@example.com/",
      "https://example.com/#a#b",
      "1http://example.com",
      "ht~tp://example.com",
      "data:text/html,<script>",
  };
  for (const auto& text : refused) EXPECT_FALSE(SafeURL::openable(text)) << text;
}

TEST(SafeURLTest, LengthLimitCountsBytesAfterTrimming) {
  const std::string head = "https://example.com/";
  // The head is 20 bytes, so 8172 letters make exactly 8192, the longest accepted. The padded copy
  // below has 8195 and still passes.
  const std::string exact = head + std::string(8192 - head.size(), 'a');
  EXPECT_TRUE(SafeURL::openable(exact));
  EXPECT_TRUE(SafeURL::openable("  " + exact + "\n"));
  EXPECT_FALSE(SafeURL::openable(exact + "a"));
}

TEST(SafeURLTest, ParserKeepsComponents) {
  auto url = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "mailto");
  EXPECT_FALSE(url->hasAuthority);
  EXPECT_EQ(url->path, "someone@example.com");
  EXPECT_FALSE(SafeURL::openable("mailto:someone@example.com"));

  auto emptyPort = Url::parse("http://example.com:/");
  ASSERT_TRUE(emptyPort);
  EXPECT_EQ(emptyPort->port, "");
}

TEST(SafeURLTest, AnIpLiteralIsCheckedOverItsWholeLength) {
  using namespace std::string_literals;
  // The s suffix on the literals below carries their full length; as plain C strings they would
  // end at the NUL and the rest would not reach the parser.
  EXPECT_TRUE(Url::parse("http://[::1]/"));
  // A NUL ends the address for the C library; what follows it must not slip through.
  EXPECT_FALSE(Url::parse("http://[::1\0zz]/"s));
  EXPECT_FALSE(Url::parse("http://[::1\0\xff\n]/"s));
  EXPECT_FALSE(Url::parse("http://[\0]/"s));
}

}  // namespace
}  // namespace tessaranth
