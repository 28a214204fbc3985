// The viewer group's pairing-input cases on the real parser and on broken ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

// Runs the pairing-input cases on the product's parser and on parsers that are each wrong in one
// way. The broken ones call the real parser and then change its answer or its arguments, so inputs
// outside the broken rule still come out right. These labels give the expected order for the real
// parser, and their number is what each broken run must still reach.
const std::vector<std::string> kLabels = {
    "pairing: link",
    "pairing: bare code",
    "pairing: with a code typed, a name is an address",
    "pairing: address with port",
    "pairing: IPv6 address",
    "pairing: VPN address",
    "pairing: rejects junk",
    "pairing: not a URL of ours",
    "pairing: a Linux link",
    "pairing: a bad relay room is dropped",
    "pairing: a Linux link's room pairs through this app's relay",
};

TEST(PairingInputChecksTest, TheRealParserPassesEveryCaseInOrder) {
  RecordedChecks recorded;
  pairingInput(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  EXPECT_EQ(recorded.labels(), kLabels);
}

TEST(PairingInputChecksTest, BrokenParsersFailTheirCases) {
  struct Row {
    const char* name;
    PairingParser parse;
    // The complete list of failures in the order the group reports them, so a failure in any other
    // case fails the row too.
    std::vector<std::string> fails;
  };
  const std::vector<Row> rows = {
      {"keeps upper-case host ids",
       [](std::string_view text, bool codeTyped) {
         auto input = PairingInput::parse(text, codeTyped);
         const auto at = text.find("id=");
         if (input && input->hostId && at != std::string_view::npos) {
           // Puts back the 32 characters after "id=" as they were typed, undoing the parser's
           // lower-casing. The 3 skips "id=" itself. Text that was rejected or has no host id is
           // left alone.
           input->hostId = std::string(text.substr(at + 3, 32));
         }
         return input;
       },
       {"pairing: link"}},
      {"takes any name for a code",
       [](std::string_view text, bool) { return PairingInput::parse(text, false); },
       {"pairing: with a code typed, a name is an address"}},
      {"keeps any room",
       [](std::string_view text, bool codeTyped) {
         auto input = PairingInput::parse(text, codeTyped);
         // Restores the bad room only for text ending in "&r=nothex", so links with other rooms
         // keep the parser's answer.
         if (input && text.ends_with("&r=nothex")) input->room = "nothex";
         return input;
       },
       {"pairing: a bad relay room is dropped"}},
      {"takes anything",
       [](std::string_view text, bool codeTyped) {
         auto input = PairingInput::parse(text, codeTyped);
         // A rejected text comes back as an empty PairingInput instead of nothing, which fails
         // both cases that expect a rejection.
         return input ? input : std::optional<PairingInput>(PairingInput{});
       },
       {"pairing: rejects junk", "pairing: not a URL of ours"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedChecks recorded;
    pairingInput(recorded.check(), row.parse);
    EXPECT_EQ(recorded.failed(), row.fails);
    EXPECT_EQ(recorded.cases.size(), kLabels.size());
  }
}

}  // namespace
}  // namespace tessaranth::test
