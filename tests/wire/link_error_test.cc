/*
 * Pins the exact wording a link error gives for its cause, be it a wire error, a relay's close or
 * a network failure. A second test ties the what() of a WireError to the same wording and checks
 * its kind, text and comparison.
 */
#include "wire/link_error.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(LinkError, DescribesEachCause) {
  struct Case {
    LinkError error;
    std::string text;
  };
  // A network error prefers its own text, then its code's message, then a fixed phrase; a relay's
  // close leaves out whichever of code and reason is absent.
  const Case cases[] = {
      {WireError::truncated(), "truncated"},
      {WireError::badMagic(), "badMagic"},
      {WireError::badMessage("frame size 0"), "badMessage(\"frame size 0\")"},
      {RelayClosed{4000, "gone"}, "relay closed (4000): gone"},
      {RelayClosed{1000, ""}, "relay closed (1000)"},
      {RelayClosed{std::nullopt, "dropped"}, "relay closed: dropped"},
      {RelayClosed{}, "relay closed"},
      // A relay's reason cannot break or forge a log line.
      {RelayClosed{4001, "bye\nhost: paired"}, "relay closed (4001): bye\xEF\xBF\xBDhost: paired"},
      {NetworkError{NetworkError::Category::tls, {}, "certificate verify failed"},
       "certificate verify failed"},
      {NetworkError{NetworkError::Category::system,
                    std::make_error_code(std::errc::connection_refused), ""},
       std::make_error_code(std::errc::connection_refused).message()},
      {NetworkError{}, "network error"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.describe(), c.text);
}

TEST(WireError, WhatMatchesDescribe) {
  const WireError error = WireError::badMessage("short hello");
  EXPECT_STREQ(error.what(), "badMessage(\"short hello\")");
  EXPECT_EQ(error.kind(), WireError::Kind::badMessage);
  EXPECT_EQ(error.text(), "short hello");
  // Both have the same kind, so the comparison has to look at the text too.
  EXPECT_NE(error, WireError::badMessage("other"));
}

}  // namespace
}  // namespace tessaranth
