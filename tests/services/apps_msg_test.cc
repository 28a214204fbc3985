/*
 * Checks the exact bytes of the app messages sent to a peer and the tolerant reading of the
 * requests that come back. Outgoing lists and results are compact JSON with sorted keys and
 * repaired text, compared as whole strings so that a change in order or escaping shows. Icons
 * travel in a binary payload of a key length, the key and the image, which is written and read
 * back here. Incoming requests never fail on a field of the wrong type or size: the field is read
 * as absent and the others are kept.
 */
#include "services/apps_msg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/wire_error.h"

namespace tessaranth {
namespace {

std::string text(const Bytes& bytes) { return stringOf(bytes); }
// Also given text that is no JSON object, such as "not json" or a list; the request cases rely on
// that reading as no fields at all.
JsonValue object(const std::string& json) { return jsonObject(bytesOf(json)); }

TEST(AppsMsgTest, RunningListIsSortedCompactAndStable) {
  const std::vector<RunningAppInfo> apps{{"com.apple.Safari", "Safari", 42, true, false, "k"}};
  EXPECT_EQ(text(AppsMsg::running(apps)),
            R"([{"active":true,"bundleId":"com.apple.Safari","hidden":false,"iconKey":"k",)"
            R"("name":"Safari","pid":42}])");
  EXPECT_EQ(AppsMsg::running(apps), AppsMsg::running(apps));
  EXPECT_EQ(text(AppsMsg::running({})), "[]");
  EXPECT_EQ(text(AppsMsg::installed({})), "[]");
}

TEST(AppsMsgTest, InstalledListAndWindowsCarryTheirKeys) {
  // The expected path has its slashes escaped as "\/", which JSON allows and a reader turns back
  // into plain slashes.
  EXPECT_EQ(
      text(AppsMsg::installed(
          {{"org.gnome.Terminal", "Terminal", "/usr/share/applications/org.gnome.Terminal.desktop",
            "org.gnome.Terminal@1700000000"}})),
      R"([{"bundleId":"org.gnome.Terminal","iconKey":"org.gnome.Terminal@1700000000",)"
      R"("name":"Terminal","path":"\/usr\/share\/applications\/org.gnome.Terminal.desktop"}])");
  EXPECT_EQ(text(AppsMsg::windows(7, "", "xterm", {})),
            R"({"bundleId":"","name":"xterm","pid":7,"windows":[]})");
  EXPECT_EQ(text(AppsMsg::windows(7, "b", "n", {{0, "One", false}, {1, "", true}})),
            R"({"bundleId":"b","name":"n","pid":7,"windows":[{"minimized":false,"n":0,)"
            R"("title":"One"},{"minimized":true,"n":1,"title":""}]})");
}

TEST(AppsMsgTest, IllFormedTextBecomesReplacementCharactersNotAnEmptyMessage) {
  // Two bytes are replaced here, each by its own U+FFFD: 0xff, which is never valid UTF-8, and the
  // control character 0x01. The icon reader further down differs, as it keeps control characters.
  const std::string bad = "Doc\xff\x01ument";
  const std::string shown = "Doc\xEF\xBF\xBD\xEF\xBF\xBDument";
  EXPECT_EQ(text(AppsMsg::running({{bad, bad, 1, false, false, bad}})),
            R"([{"active":false,"bundleId":")" + shown + R"(","hidden":false,"iconKey":")" + shown +
                R"(","name":")" + shown + R"(","pid":1}])");
  EXPECT_EQ(
      text(AppsMsg::installed({{"", bad, bad, "k"}})),
      R"([{"bundleId":"","iconKey":"k","name":")" + shown + R"(","path":")" + shown + R"("}])");
  EXPECT_EQ(text(AppsMsg::windows(1, bad, bad, {{0, bad, false}})),
            R"({"bundleId":")" + shown + R"(","name":")" + shown +
                R"(","pid":1,"windows":[{"minimized":false,"n":0,"title":")" + shown + R"("}]})");
  // The initializer's order is op, name, ok, logged, message, while the keys go out in
  // alphabetical order.
  EXPECT_EQ(text(AppsMsg::result({"quit", bad, false, false, bad})),
            R"({"logged":false,"message":")" + shown + R"(","name":")" + shown +
                R"(","ok":false,"op":"quit"})");
}

TEST(AppsMsgTest, ResultHasItsFourKeysAndAMessageOnlyWhenThereIsOne) {
  EXPECT_EQ(text(AppsMsg::result({"activate", "Files", true, false, std::nullopt})),
            R"({"logged":false,"name":"Files","ok":true,"op":"activate"})");
  EXPECT_EQ(text(AppsMsg::result({"open", "Files", true, true, "Files isn't on this computer."})),
            R"({"logged":true,"message":"Files isn't on this computer.","name":"Files",)"
            R"("ok":true,"op":"open"})");
}

// A result's texts are cut at the requests' bound, whatever they held: the reply stays far under
// the frame limit.
TEST(AppsMsgTest, ResultTextsAreCutAtTheRequestBound) {
  const std::string huge(32 << 20, 'b');
  const Bytes reply = AppsMsg::result({"open", huge, false, false, huge});
  // Name and message may each take up to the bound, and the third share leaves room for the keys
  // and punctuation.
  EXPECT_LT(reply.size(), 3 * AppRequest::kMaxTextBytes);
  const JsonValue object = jsonObject(reply);
  // Only the first kMaxTextBytes bytes are compared, so this line leaves open whether anything
  // follows the cut; the size check above limits it.
  EXPECT_EQ(object["name"].get<std::string>().substr(0, AppRequest::kMaxTextBytes),
            std::string(AppRequest::kMaxTextBytes, 'b'));
}

TEST(AppsMsgTest, IconPayloadsRoundTrip) {
  const Bytes png{0x89, 'P', 'N', 'G', 0, 1, 2};
  struct Case {
    std::string key;
    Bytes png;
    std::string readKey;
  };
  for (const Case& c : std::vector<Case>{
           {"org.gnome.Terminal@1700000000", png, "org.gnome.Terminal@1700000000"},
           {"", png, ""},
           {"pid:42", {}, "pid:42"},
           {"\xc3\xbc\xe2\x82\xac", png, "\xc3\xbc\xe2\x82\xac"},
           // The key goes out as the lists show it.
           {"k\xff", png, "k\xEF\xBF\xBD"},
           // At most 65535 bytes of the key.
           {std::string(70000, 'a'), png, std::string(65535, 'a')},
       }) {
    const Bytes payload = AppsMsg::icon(c.key, c.png);
    ASSERT_GE(payload.size(), 2u);
    // The payload opens with the key's length in two bytes, high byte first, counted after the
    // repair: "k\xff" goes out as "k" and a three-byte U+FFFD, so its length is 4. Two bytes hold
    // at most 65535, which is why the key of 70000 bytes is cut there.
    EXPECT_EQ((payload[0] << 8) | payload[1], c.readKey.size());
    EXPECT_EQ(payload.size(), 2 + c.readKey.size() + c.png.size());
    EXPECT_EQ(AppsMsg::parseIcon(payload), (AppIcon{c.readKey, c.png})) << c.key.substr(0, 40);
  }
}

TEST(AppsMsgTest, IconReaderRefusesShortPayloadsAndRepairsTheKey) {
  // The first two payloads are too short to hold a length; the third promises 5 bytes of key and
  // has 3, the last promises 65535 and has none.
  for (const Bytes& payload : std::vector<Bytes>{{}, {0}, {0, 5, 'a', 'b', 'c'}, {0xFF, 0xFF}}) {
    try {
      AppsMsg::parseIcon(payload);
      ADD_FAILURE() << "read a payload of " << payload.size() << " bytes";
    } catch (const WireError& error) {
      EXPECT_EQ(error.kind(), WireError::Kind::truncated);
    }
  }
  // A length of zero with nothing after it is complete: both the key and the image may be empty.
  EXPECT_EQ(AppsMsg::parseIcon(Bytes{0, 0}), (AppIcon{"", {}}));
  EXPECT_EQ(AppsMsg::parseIcon(Bytes{0, 1, 'k'}), (AppIcon{"k", {}}));
  // One replacement per broken sequence, control characters kept.
  struct Case {
    std::string key;
    std::string read;
  };
  // A cut-off but so far valid start of a character counts as one broken sequence, so the three
  // bytes f0 9f 98 give one replacement. In ed a0 80 the second byte may not follow the first, so
  // each byte is broken on its own and three come out. The literals are split before "b" because
  // "\x82b" would be read as a single escape.
  for (const Case& c : std::vector<Case>{
           {"a\xe2\x82"
            "b",
            "a\xEF\xBF\xBD"
            "b"},
           {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
           {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
           {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
           {"tab\there", "tab\there"},
       }) {
    // The high byte of the length is fixed at 0, so a key added to these cases has to stay below
    // 256 bytes.
    Bytes payload{0, static_cast<std::uint8_t>(c.key.size())};
    payload.insert(payload.end(), c.key.begin(), c.key.end());
    EXPECT_EQ(AppsMsg::parseIcon(payload).key, c.read) << c.key;
  }
}

TEST(AppsMsgTest, AppRequestsTolerateTheirPayloads) {
  struct Case {
    std::string json;
    AppRequest request;
  };
  // The expected fields are pid, bundle id, path, window number and title, in that order. A pid of
  // 0 and an empty bundle id or path mean absent, but window 0 and an empty title are real values
  // and are kept. A text over its bound is dropped whole, not cut, since a shortened one could
  // name something else; the pid beside it survives.
  for (const Case& c : std::vector<Case>{
           {R"({"pid":0,"bundleId":"","path":""})", {}},
           {R"({"n":0,"title":""})", {std::nullopt, std::nullopt, std::nullopt, 0, ""}},
           {R"({"pid":42,"bundleId":"org.x","path":"/a.desktop","n":-3,"title":"Doc"})",
            {42, "org.x", "/a.desktop", -3, "Doc"}},
           {R"({"pid":"42","bundleId":7,"path":null,"n":"1","title":false})", {}},
           {R"({"pid":true,"n":true})", {}},
           {R"({"n":2.9})", {std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt}},
           {R"([{"pid":42}])", {}},
           {"not json", {}},
           {"", {}},
           // The longest path the system takes, and one byte more: it names no file.
           {R"({"path":")" + std::string(4095, 'a') + R"("})",
            {std::nullopt, std::nullopt, std::string(4095, 'a'), std::nullopt, std::nullopt}},
           {R"({"pid":7,"path":")" + std::string(4096, 'a') + R"("})",
            {7, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
           // A bundle id and a title at their bound, and one byte more: they name nothing.
           {R"({"bundleId":")" + std::string(4096, 'b') + R"(","title":")" +
                std::string(4096, 't') + R"("})",
            {std::nullopt, std::string(4096, 'b'), std::nullopt, std::nullopt,
             std::string(4096, 't')}},
           {R"({"pid":7,"bundleId":")" + std::string(4097, 'b') + R"(","title":")" +
                std::string(4097, 't') + R"("})",
            {7, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
       }) {
    EXPECT_EQ(AppRequest::fromJson(object(c.json)), c.request) << c.json;
  }
}

// The one number rule of the requests: a 64-bit value, saturated, fractions cut toward zero,
// then the low 32 bits; Booleans only where the window requests read them.
TEST(AppsMsgTest, RequestNumbersFollowOneRule) {
  struct Case {
    std::string number;
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> window;
  };
  // A pid has to be positive after the cut to 32 bits: 4294967338 is 2^32 + 42 and gives 42, while
  // 0.9 becomes 0 and gives none. The window number keeps all 64 bits and its sign, so -4 stays
  // -4.
  for (const Case& c : std::vector<Case>{
           {"-4", std::nullopt, -4},
           {"4294967297", 1, 4294967297},
           {"0.9", std::nullopt, 0},
           {"1e30", std::nullopt, INT64_MAX},  // low 32 bits of 2^63 - 1 are -1
           {"18446744073709551615", std::nullopt, INT64_MAX},
           {"-1e30", std::nullopt, INT64_MIN},
           {"2147483648", std::nullopt, 2147483648},  // low 32 bits are negative
           {"4294967338", 42, 4294967338},
           {"true", std::nullopt, std::nullopt},
       }) {
    // The same number is put in both fields, so each case shows the two readings side by side.
    const auto request =
        AppRequest::fromJson(object(R"({"pid":)" + c.number + R"(,"n":)" + c.number + "}"));
    EXPECT_EQ(request.pid, c.pid) << c.number;
    EXPECT_EQ(request.window, c.window) << c.number;
  }
}

TEST(AppsMsgTest, SubscriptionKeepsTheFirstStringKeysOnce) {
  EXPECT_TRUE(AppsSubscription::fromJson(object("{}")).have.empty());
  EXPECT_TRUE(AppsSubscription::fromJson(object(R"({"have":"k"})")).have.empty());
  EXPECT_EQ(AppsSubscription::fromJson(object(R"({"have":["a",1,"b",null,["c"],"a"]})")).have,
            (std::set<std::string>{"a", "b"}));
  JsonValue many = JsonValue::array();
  many.push_back(0);  // not a string: not counted
  // One string more than the limit: k3999 is the 4000th and last one kept, k4000 the first one
  // left out.
  for (int i = 0; i < 4001; ++i) many.push_back("k" + std::to_string(i));
  const auto have = AppsSubscription::fromJson({{"have", many}}).have;
  EXPECT_EQ(have.size(), AppsSubscription::kHaveLimit);
  EXPECT_TRUE(have.contains("k3999"));
  EXPECT_FALSE(have.contains("k4000"));
}

TEST(AppsMsgTest, IconRequestsAskForTheFirst96Strings) {
  JsonValue keys = JsonValue::array();
  // Each string is preceded by a number. If those counted toward the limit, the last key would be
  // k47 instead of k95.
  for (int i = 0; i < 200; ++i) {
    keys.push_back(i);
    keys.push_back("k" + std::to_string(i));
  }
  const auto asked = AppsMsg::iconKeys({{"keys", keys}});
  ASSERT_EQ(asked.size(), AppsMsg::kIconKeysLimit);
  EXPECT_EQ(asked.front(), "k0");
  EXPECT_EQ(asked.back(), "k95");
  EXPECT_TRUE(AppsMsg::iconKeys(object("{}")).empty());
  EXPECT_TRUE(AppsMsg::iconKeys(object(R"({"keys":{"a":"b"}})")).empty());
  // Repeats are kept here, unlike in a subscription, whose keys form a set.
  EXPECT_EQ(AppsMsg::iconKeys(object(R"({"keys":["a","a"]})")),
            (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace tessaranth
