#include "platform/x_properties.h"

#include <gtest/gtest.h>
#include <xcb/xproto.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth {
namespace {

using namespace std::string_literals;
using Items = std::vector<std::uint32_t>;

// Stand-ins for atoms the server interns at run time.
constexpr std::uint32_t kUtf8 = 300;
constexpr std::uint32_t kWmStateType = 301;

std::string bytes32(const Items& items) {
  std::string value(items.size() * 4, '\0');
  if (!items.empty()) std::memcpy(value.data(), items.data(), value.size());
  return value;
}

XProperty list(std::uint32_t type, const Items& items) { return {type, 32, bytes32(items)}; }

TEST(XPropertiesTest, ItemListsNeedFormat32AndTheirType) {
  struct Case {
    const char* what;
    XProperty property;
    std::uint32_t type;
    Items items;
  };
  for (const Case& c : std::vector<Case>{
           {"atoms", list(XCB_ATOM_ATOM, {5, 6}), XCB_ATOM_ATOM, {5, 6}},
           {"any type", list(XCB_ATOM_WINDOW, {7}), 0, {7}},
           {"another type", list(XCB_ATOM_CARDINAL, {7}), XCB_ATOM_WINDOW, {}},
           {"format 8", {XCB_ATOM_ATOM, 8, "abcd"}, XCB_ATOM_ATOM, {}},
           {"absent", {}, 0, {}},
           {"a partial item", {XCB_ATOM_ATOM, 32, bytes32({9}) + "xy"}, XCB_ATOM_ATOM, {9}},
       }) {
    EXPECT_EQ(XProperties::items32(c.property, c.type), c.items) << c.what;
  }
}

TEST(XPropertiesTest, TitlesAreUtf8OrLatin1UpToTheirFirstNul) {
  struct Case {
    const char* what;
    XProperty property;
    std::optional<std::string> utf8;
    std::optional<std::string> legacy;
  };
  for (const Case& c : std::vector<Case>{
           {"UTF-8", {kUtf8, 8, "caf\xc3\xa9"}, "caf\xc3\xa9", "caf\xc3\xa9"},
           {"UTF-8 with a NUL", {kUtf8, 8, "one\0two"s}, "one", "one"},
           {"invalid UTF-8 kept", {kUtf8, 8, "a\xff"}, "a\xff", "a\xff"},
           {"Latin-1", {XCB_ATOM_STRING, 8, "caf\xe9 \xff"}, std::nullopt, "caf\xc3\xa9 \xc3\xbf"},
           {"compound text as Latin-1", {302, 8, "ab\xb5"}, std::nullopt, "ab\xc2\xb5"},
           {"empty", {kUtf8, 8, ""}, "", ""},
           {"format 32", list(kUtf8, {0x41414141}), std::nullopt, std::nullopt},
           {"absent", {}, std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(XProperties::utf8Text(c.property, kUtf8), c.utf8) << c.what;
    EXPECT_EQ(XProperties::legacyText(c.property, kUtf8), c.legacy) << c.what;
  }
}

TEST(XPropertiesTest, OtherEncodingsGoThroughTheConverterAndLatin1IsTheLastResort) {
  std::vector<std::uint32_t> asked;
  const XProperties::TextConverter convert =
      [&asked](const XProperty& property) -> std::optional<std::string> {
    asked.push_back(property.type);
    if (property.value == "none") return std::nullopt;
    return "converted";
  };
  struct Case {
    const char* what;
    XProperty property;
    std::optional<std::string> legacy;
    std::vector<std::uint32_t> asked;
  };
  for (const Case& c : std::vector<Case>{
           {"compound text", {302, 8, "%Gâ³%@"}, "converted", {302}},
           {"no conversion", {302, 8, "none"}, "none", {302}},
           {"Latin-1 needs none", {XCB_ATOM_STRING, 8, "café"}, "cafÃ©", {}},
           {"UTF-8 needs none", {kUtf8, 8, "x"}, "x", {}},
           {"format 32", list(302, {1}), std::nullopt, {}},
       }) {
    asked.clear();
    EXPECT_EQ(XProperties::legacyText(c.property, kUtf8, convert), c.legacy) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(XPropertiesTest, WmClassIsInstanceThenClass) {
  struct Case {
    XProperty property;
    std::optional<WmClass> wmClass;
  };
  for (const Case& c : std::vector<Case>{
           {{XCB_ATOM_STRING, 8, "xterm\0XTerm\0"s}, WmClass{"xterm", "XTerm"}},
           {{XCB_ATOM_STRING, 8, "xterm\0XTerm"s}, WmClass{"xterm", "XTerm"}},
           {{XCB_ATOM_STRING, 8, "only"}, WmClass{"only", ""}},
           {{XCB_ATOM_STRING, 8, "\0Class\0extra\0"s}, WmClass{"", "Class"}},
           {{XCB_ATOM_STRING, 8, ""}, WmClass{}},
           {{kUtf8, 8, "a\0b\0"s}, std::nullopt},
           {list(XCB_ATOM_STRING, {1}), std::nullopt},
       }) {
    EXPECT_EQ(XProperties::wmClass(c.property), c.wmClass) << c.property.value;
  }
}

TEST(XPropertiesTest, WmStateAndHintsReadOnlyWhatIsThere) {
  EXPECT_EQ(XProperties::wmState(list(kWmStateType, {3, 77}), kWmStateType),
            (WmState{WmState::iconic, 77}));
  EXPECT_EQ(XProperties::wmState(list(kWmStateType, {1}), kWmStateType),
            (WmState{WmState::normal, 0}));
  EXPECT_EQ(XProperties::wmState(list(XCB_ATOM_CARDINAL, {1, 0}), kWmStateType), std::nullopt);
  EXPECT_EQ(XProperties::wmState(list(kWmStateType, {}), kWmStateType), std::nullopt);

  struct Case {
    const char* what;
    Items items;
    std::optional<WmHints> hints;
  };
  constexpr std::uint32_t input = 1, state = 2, group = 64, urgency = 256;
  for (const Case& c : std::vector<Case>{
           {"nothing said", {0, 0, 0, 0, 0, 0, 0, 0, 0}, WmHints{}},
           {"no input", {input, 0}, WmHints{false, std::nullopt, std::nullopt, false}},
           {"input", {input, 1}, WmHints{true, std::nullopt, std::nullopt, false}},
           {"the input flag without its item", {input}, WmHints{}},
           {"iconic start", {state, 1, 3}, WmHints{true, 3u, std::nullopt, false}},
           {"a group",
            {group, 0, 0, 0, 0, 0, 0, 0, 0x400001},
            WmHints{true, std::nullopt, 0x400001u, false}},
           {"the old eight items hold no group", {group, 0, 0, 0, 0, 0, 0, 0}, WmHints{}},
           {"urgent", {urgency}, WmHints{true, std::nullopt, std::nullopt, true}},
           {"empty", {}, std::nullopt},
       }) {
    EXPECT_EQ(XProperties::wmHints(list(XCB_ATOM_WM_HINTS, c.items)), c.hints) << c.what;
  }
  EXPECT_EQ(XProperties::wmHints(list(XCB_ATOM_CARDINAL, {urgency})), std::nullopt);
}

// A QueryClientIds reply: the 32-byte header with the number of values, then each value as
// client, mask, length in bytes and the items.
struct IdValue {
  std::uint32_t client;
  std::uint32_t mask;
  Items items;
  std::optional<std::uint32_t> length = std::nullopt;  // the stated length, when it lies
};

std::string reply(const std::vector<IdValue>& values, std::optional<std::uint32_t> count = {}) {
  Items header(8, 0);
  header[0] = 1;
  header[2] = count.value_or(static_cast<std::uint32_t>(values.size()));
  Items body;
  for (const auto& v : values) {
    body.push_back(v.client);
    body.push_back(v.mask);
    body.push_back(v.length.value_or(static_cast<std::uint32_t>(v.items.size() * 4)));
    body.insert(body.end(), v.items.begin(), v.items.end());
  }
  header[1] = static_cast<std::uint32_t>(body.size());
  return bytes32(header) + bytes32(body);
}

TEST(XPropertiesTest, TheClientPidIsTheFirstLocalPidValue) {
  constexpr std::uint32_t clientXid = 1, pidMask = 2;
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::int32_t> pid;
  };
  for (const Case& c : std::vector<Case>{
           {"one pid", reply({{0x400000, pidMask, {4242}}}), 4242},
           {"after a client id",
            reply({{0x400000, clientXid, {0x400000}}, {0x400000, pidMask, {7}}}), 7},
           {"both masks at once", reply({{0x400000, clientXid | pidMask, {99}}}), 99},
           {"none asked for", reply({}), std::nullopt},
           {"only a client id", reply({{0x400000, clientXid, {0x400000}}}), std::nullopt},
           {"a pid without its item", reply({{0x400000, pidMask, {}}}), std::nullopt},
           {"pid 0", reply({{0x400000, pidMask, {0}}}), std::nullopt},
           {"beyond 32-bit pids", reply({{0x400000, pidMask, {0x80000000u}}}), std::nullopt},
           {"a length past the end", reply({{0x400000, pidMask, {5}, 400}}), std::nullopt},
           {"a length that is no item count", reply({{0x400000, pidMask, {5, 6}, 6}}),
            std::nullopt},
           {"more values stated than sent", reply({{0x400000, clientXid, {1}}}, 3), std::nullopt},
           {"a cut header", reply({{0x400000, pidMask, {5}}}).substr(0, 31), std::nullopt},
           {"a value cut short", reply({{0x400000, pidMask, {5}}}).substr(0, 40), std::nullopt},
       }) {
    EXPECT_EQ(XProperties::clientPid(c.reply), c.pid) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth
