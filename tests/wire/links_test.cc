/*
 * Checks how web addresses are accepted and built. A site value is first judged as an https
 * address, pages are then derived from a site by adding a component to its path, and the store
 * page is derived from a package name. The last test runs the same derivation on the values built
 * into the program, so it holds whatever site the build was given.
 */
#include "wire/links.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(Links, SiteMustBeHttps) {
  struct Case {
    std::string_view value;
    bool accepted;
  };
  // The scheme has to be in lower case and the host present. A port may be left out, but a colon
  // with nothing after it is refused, as is 99999, which is above the highest port, 65535.
  const Case cases[] = {
      {"https://vembarlow.invalid/", true},
      {"https://vembarlow.invalid", true},
      {"https://example.org:8443/app/", true},
      {"https://[::1]/", true},
      {"https://example.org/a?x=1#top", true},
      {"http://vembarlow.invalid/", false},
      {"HTTPS://vembarlow.invalid/", false},
      {"ftp://vembarlow.invalid/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://exa mple.org/", false},
      {"https://example.org/a b", false},
      {"https://example.org:99999/", false},
      {"https://example.org:/", false},
      {"https://user@example.org/", false},
      {"vembarlow.invalid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Links::siteFrom(c.value).has_value(), c.accepted) << c.value;
  }
}

TEST(Links, PagesKeepTheTrailingSlash) {
  struct Case {
    std::string_view site;
    std::string_view component;
    std::string page;
  };
  // The component joins the path, ahead of any query or fragment, and a missing slash is put in
  // first: "/app/?ref=menu" with "mac/" becomes "/app/mac/?ref=menu".
  const Case cases[] = {
      {"https://vembarlow.invalid/", "mac/", "https://vembarlow.invalid/mac/"},
      {"https://vembarlow.invalid", "privacy/", "https://vembarlow.invalid/privacy/"},
      {"https://example.org/app", "terms/", "https://example.org/app/terms/"},
      {"https://example.org/app/", "terms/", "https://example.org/app/terms/"},
      {"https://example.org/app/?ref=menu", "mac/", "https://example.org/app/mac/?ref=menu"},
      {"https://example.org#top", "mac/", "https://example.org/mac/#top"},
  };
  for (const Case& c : cases) EXPECT_EQ(Links::pageFrom(c.site, c.component), c.page);
}

TEST(Links, PlayStorePage) {
  EXPECT_EQ(Links::playStoreFrom("com.example.phone"),
            "https://play.google.com/store/apps/details?id=com.example.phone");
  // Escaping works on UTF-8 bytes, so the one character é becomes two escapes, %C3%A9.
  EXPECT_EQ(Links::playStoreFrom("a b&c=d/é"),
            "https://play.google.com/store/apps/details?id=a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(Links::playStoreFrom(""), std::nullopt);
}

TEST(Links, BuildValues) {
  // The build's own site is a placeholder https address; every page derives from it.
  ASSERT_TRUE(Links::site());
  EXPECT_EQ(Links::mac(), Links::pageFrom(*Links::site(), "mac/"));
  EXPECT_EQ(Links::privacy(), Links::pageFrom(*Links::site(), "privacy/"));
  EXPECT_EQ(Links::terms(), Links::pageFrom(*Links::site(), "terms/"));
  ASSERT_TRUE(Links::playStore());
  EXPECT_TRUE(Links::playStore()->starts_with("https://play.google.com/store/apps/details?id="));
}

}  // namespace
}  // namespace tessaranth
