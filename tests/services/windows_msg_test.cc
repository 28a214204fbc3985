/*
 * Checks the wire forms of the window messages in both directions. Outgoing lists and objects are
 * compared as exact JSON text or key by key, and pictures as a binary head followed by JPEG bytes
 * that must read back unchanged. Incoming requests go from JSON text through object() into
 * WindowRequest, where values of the wrong type or out of range must turn into defaults or
 * saturated numbers and not into errors. A picture cut short is the exception: it must throw. The
 * tests share docsWindow() as a filled-in window and change only the fields they are about.
 */
#include "services/windows_msg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/apps_msg.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::string text(const Bytes& bytes) { return stringOf(bytes); }
JsonValue object(const std::string& json) { return jsonObject(bytesOf(json)); }

// The state flags are not set here, so the expected list below also pins their defaults: focused,
// hidden, minimized and onScreen all come out false.
WindowInfo docsWindow() {
  WindowInfo window;
  window.id = 4969;
  window.pid = 123;
  window.bundleId = "com.google.Chrome";
  window.app = "Google Chrome";
  window.iconKey = "com.google.Chrome@1";
  window.title = "Docs";
  window.frame = {10, 38, 1393, 1290};
  window.display = 1;
  window.space = 7;
  return window;
}

TEST(WindowsMsgTest, ListMatchesTheSelfTestsString) {
  const WindowDisplayInfo display{
      1, "Built-in Retina Display", true, 2056, 1329, {{7, 1, false, false}, {35, 0, true, true}}};
  const Bytes list = WindowsMsg::list({display}, {docsWindow()});
  // Compared as whole text, so key order and spacing count too: keys are sorted by name, with no
  // blanks. Space 7 leaves out its false flags, and space 35 leaves out its number, which is 0.
  EXPECT_EQ(
      text(list),
      R"({"displays":[{"h":1329,"id":1,"main":true,"name":"Built-in Retina Display","spaces":)"
      R"([{"id":7,"n":1},{"current":true,"full":true,"id":35}],"w":2056}],"windows":[{"app":)"
      R"("Google Chrome","bundleId":"com.google.Chrome","display":1,"focused":false,"h":1290,)"
      R"("hidden":false,"iconKey":"com.google.Chrome@1","id":4969,"minimized":false,)"
      R"("onScreen":false,"pid":123,"space":7,"title":"Docs","w":1393,"x":10,"y":38}]})");
  EXPECT_EQ(list, WindowsMsg::list({display}, {docsWindow()}));
  EXPECT_EQ(text(WindowsMsg::list({}, {})), R"({"displays":[],"windows":[]})");
}

TEST(WindowsMsgTest, WindowObjectsLeaveOutWhatWasNotFound) {
  WindowInfo window = docsWindow();
  // Zero means not found for both fields. Their keys are dropped from the sixteen a full window
  // has, leaving the fourteen listed below.
  window.display = 0;
  window.space = 0;
  const JsonValue json = window.json();
  EXPECT_FALSE(json.contains("display"));
  EXPECT_FALSE(json.contains("space"));
  EXPECT_EQ(json.size(), 14u);
  for (const char* key : {"app", "bundleId", "focused", "h", "hidden", "iconKey", "id", "minimized",
                          "onScreen", "pid", "title", "w", "x", "y"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  // Space ids are unsigned 64-bit but are written as signed, so the largest one is capped at the
  // signed maximum and does not turn negative. A 32-bit display id always fits.
  window.space = std::numeric_limits<std::uint64_t>::max();
  window.display = 0xFFFFFFFF;
  EXPECT_EQ(window.json()["space"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(window.json()["display"], 4294967295u);
}

TEST(WindowsMsgTest, SpacesAndDisplaysHaveTheirKeys) {
  EXPECT_EQ(text(AppsMsg::json(WindowSpaceInfo{35, 0, true, true}.json())),
            R"({"current":true,"full":true,"id":35})");
  EXPECT_EQ(text(AppsMsg::json(WindowSpaceInfo{7, 1, false, false}.json())), R"({"id":7,"n":1})");
  EXPECT_EQ(text(AppsMsg::json(WindowSpaceInfo{UINT64_MAX, 2, false, true}.json())),
            R"({"current":true,"id":9223372036854775807,"n":2})");
  EXPECT_EQ(text(AppsMsg::json(WindowDisplayInfo{2, "DP-1", false, 0, 0, {}}.json())),
            R"({"h":0,"id":2,"main":false,"name":"DP-1","spaces":[],"w":0})");
}

TEST(WindowsMsgTest, FramesRoundHalfAwayFromZero) {
  struct Case {
    Rect frame;
    std::int64_t x, y, w, h;
  };
  // In the first row 10.5 becomes 11 and -0.5 becomes -1, while 1290.4 drops to 1290. In the
  // negative-size row the left edge is 100 - 20.5 = 79.5, which rounds to 80, and the width 20.5
  // rounds to 21. Values far beyond 64 bits saturate at either end.
  for (const Case& c : std::vector<Case>{
           {{10.5, -0.5, 1392.6, 1290.4}, 11, -1, 1393, 1290},
           {{-10.5, 10.49, 0.5, 0}, -11, 10, 1, 0},
           // A negative size means the same area as its standard form.
           {{100, 50, -20.5, -10}, 80, 40, 21, 10},
           {{1e300, -1e300, 0, 0}, INT64_MAX, INT64_MIN, 0, 0},
       }) {
    WindowInfo window = docsWindow();
    window.frame = c.frame;
    const JsonValue json = window.json();
    EXPECT_EQ(json["x"], c.x);
    EXPECT_EQ(json["y"], c.y);
    EXPECT_EQ(json["w"], c.w);
    EXPECT_EQ(json["h"], c.h);
  }
}

TEST(WindowsMsgTest, IllFormedTitlesBecomeReplacementCharacters) {
  WindowInfo window = docsWindow();
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" can't continue it. Only the bad byte is
  // replaced, and "(2)" must survive. The newline in the app name is replaced in the same way.
  window.title = "Inbox \xc3(2)";
  window.app = "Mail\n";
  WindowDisplayInfo display{1, "\xff", true, 1, 1, {}};
  const std::string list = text(WindowsMsg::list({display}, {window}));
  EXPECT_NE(list, "{}");
  EXPECT_NE(list.find("\"title\":\"Inbox \xEF\xBF\xBD(2)\""), std::string::npos);
  EXPECT_NE(list.find(R"("app":"Mail)"
                      "\xEF\xBF\xBD"
                      R"(")"),
            std::string::npos);
  EXPECT_NE(list.find(R"("name":")"
                      "\xEF\xBF\xBD"
                      R"(")"),
            std::string::npos);
}

TEST(WindowsMsgTest, ThumbsClampTheirSizesAndReadBack) {
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xD9};
  // The head is 13 bytes: id and seq in four bytes each, width and height in two each, high byte
  // first, then one byte of flags. The width 70000 is capped at 0xFFFF and -5 becomes 0.
  const Bytes payload = WindowsMsg::thumb(0x01020304, 0x05060708, 70000, -5, 1, jpeg);
  EXPECT_EQ(payload, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0, 0, 1, 0xFF, 0xD8, 0xFF, 0xD9}));
  // The payload must be allocated at its exact size, with no spare room left from growing.
  EXPECT_EQ(payload.capacity(), payload.size());

  struct Case {
    std::uint32_t id, seq;
    std::int64_t width, height;
    std::uint8_t flags;
    Bytes jpeg;
  };
  for (const Case& c : std::vector<Case>{
           {4969, 1, 560, 350, 0, jpeg},
           {UINT32_MAX, UINT32_MAX, 65535, 0, 0xFF, {}},
           {0, 0, 0, 65535, WindowsMsg::kThumbPeek, Bytes(100000, 7)},
       }) {
    EXPECT_EQ(
        WindowsMsg::parseThumb(WindowsMsg::thumb(c.id, c.seq, c.width, c.height, c.flags, c.jpeg)),
        (WindowThumb{c.id, c.seq, c.width, c.height, c.flags, c.jpeg}));
  }
}

TEST(WindowsMsgTest, ThumbReaderNeedsTheWholeHead) {
  const Bytes full = WindowsMsg::thumb(1, 2, 3, 4, 0, {});
  // With an empty JPEG the message is the head alone, which is still valid. Every size tried below
  // is shorter than that, down to one byte short.
  ASSERT_EQ(full.size(), WindowsMsg::kThumbHeader);
  EXPECT_EQ(WindowsMsg::parseThumb(full), (WindowThumb{1, 2, 3, 4, 0, {}}));
  for (std::size_t size : {0, 4, 11, 12}) {
    try {
      WindowsMsg::parseThumb(ByteView(full).first(size));
      ADD_FAILURE() << "read " << size << " bytes";
    } catch (const WireError& error) {
      EXPECT_EQ(error.kind(), WireError::Kind::truncated) << size;
    }
  }
}

TEST(WindowsMsgTest, WindowRequestsTolerateTheirPayloads) {
  constexpr auto none = std::nullopt;
  struct Case {
    std::string json;
    WindowRequest request;
  };
  // A pid of 0 and an empty bundleId count as absent, yet an empty title is kept as a title.
  // Numbers inside strings are not converted, so "4969" leaves the id at 0. The width is passed on
  // as asked, even when negative. Text that holds no object gives the same result as an empty
  // request.
  for (const Case& c : std::vector<Case>{
           {R"({"id":-4,"pid":0,"bundleId":"","title":""})", {0, none, none, "", none}},
           {R"({"id":4294967297})", {1, none, none, none, none}},
           {R"({"id":4969,"pid":123,"bundleId":"org.x","title":"Docs","width":-1400})",
            {4969, 123, "org.x", "Docs", -1400}},
           {R"({"id":"4969","pid":[1],"bundleId":1,"title":null,"width":"800"})",
            {0, none, none, none, none}},
           {R"({"id":true,"pid":true,"width":false})", {1, 1, none, none, 0}},
           {R"({"width":1e30})", {0, none, none, none, INT64_MAX}},
           {"[1]", {0, none, none, none, none}},
           {"", {0, none, none, none, none}},
       }) {
    EXPECT_EQ(WindowRequest::fromJson(object(c.json)), c.request) << c.json;
  }
}

// The one number rule of the requests, with Booleans as 1 and 0: a signed 64-bit value, saturated,
// fractions cut toward zero, then the low 32 bits (a negative "id" first counting as 0).
TEST(WindowsMsgTest, WindowRequestNumbersFollowTheOneRule) {
  struct Case {
    std::string number;
    std::uint32_t id;
    std::optional<std::int32_t> pid;
    std::int64_t width;
    std::uint32_t inPair;
  };
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1, while the 64-bit width keeps it whole. 1e30
  // saturates to INT64_MAX, whose low 32 bits are all ones: that is 0xFFFFFFFF as an id, but -1 as
  // a signed pid, which is not positive and so counts as absent. For -4 the id is 0, whereas a
  // pair keeps the wrapped 0xFFFFFFFC.
  for (const Case& c : std::vector<Case>{
           {"-4", 0, std::nullopt, -4, 0xFFFFFFFC},
           {"4294967297", 1, 1, 4294967297, 1},
           {"0.9", 0, std::nullopt, 0, 0},
           {"1e30", 0xFFFFFFFF, std::nullopt, INT64_MAX, 0xFFFFFFFF},
           {"18446744073709551615", 0xFFFFFFFF, std::nullopt, INT64_MAX, 0xFFFFFFFF},
           {"true", 1, 1, 1, 1},
       }) {
    // The number is pasted in as raw JSON text, so the parser itself decides whether it is an
    // integer, a fraction or a Boolean.
    const auto request = WindowRequest::fromJson(
        object(R"({"id":)" + c.number + R"(,"pid":)" + c.number + R"(,"width":)" + c.number + "}"));
    EXPECT_EQ(request.id, c.id) << c.number;
    EXPECT_EQ(request.pid, c.pid) << c.number;
    EXPECT_EQ(request.width, c.width) << c.number;
    EXPECT_EQ(WindowRequest::have(object(R"({"have":[[)" + c.number + ",0]]}")),
              (Pairs{{c.inPair, 0}}))
        << c.number;
  }
}

TEST(WindowsMsgTest, HaveReadsPairsOfTheFirst200Elements) {
  // An element counts only if it is an array of exactly two numbers or Booleans. [3], [4,"5"],
  // [8,9,10] and the object are skipped without ending the read.
  EXPECT_EQ(WindowRequest::have(object(R"({"have":[[1,2],[3],[4,"5"],[6,7],[8,9,10],{"a":1}]})")),
            (Pairs{{1, 2}, {6, 7}}));
  EXPECT_EQ(WindowRequest::have(object(R"({"have":[[1.9,-1],[false,true]]})")),
            (Pairs{{1, 0xFFFFFFFF}, {0, 1}}));
  EXPECT_TRUE(WindowRequest::have(object(R"({"have":{"1":2}})")).empty());
  EXPECT_TRUE(WindowRequest::have(object("{}")).empty());

  JsonValue many = JsonValue::array();
  // Element i holds {i, i + 1}, so the last one kept, at index 199, is {199, 200}.
  for (int i = 0; i < 250; ++i) many.push_back({i, i + 1});
  const auto pairs = WindowRequest::have({{"have", many}});
  ASSERT_EQ(pairs.size(), WindowRequest::kHaveLimit);
  EXPECT_EQ(pairs.back(), (std::pair<std::uint32_t, std::uint32_t>{199, 200}));

  // Elements after the 200th count for nothing, whatever the earlier ones hold.
  JsonValue skipped = JsonValue::array();
  for (int i = 0; i < 200; ++i) skipped.push_back("x");
  skipped.push_back({1, 2});
  EXPECT_TRUE(WindowRequest::have({{"have", skipped}}).empty());
}

}  // namespace
}  // namespace tessaranth
