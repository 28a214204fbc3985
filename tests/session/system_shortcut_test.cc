/*
 * Checks which keys a shortcut id has by default and how saved hot-key preferences change them.
 * Two helpers build the JSON for one entry, and a table runs such trees through setting(), which
 * answers with the stored keys, with Off, or with the default when the stored data cannot be used.
 */
#include "session/system_shortcut.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using Keys = SystemShortcut::Keys;

JsonValue entry(const char* id, JsonValue body) { return JsonValue{{id, std::move(body)}}; }
// Leaves the enabled flag out, so the cases built with it also show that an entry without the flag
// counts as on.
JsonValue params(JsonValue list) { return JsonValue{{"value", {{"parameters", list}}}}; }

TEST(SystemShortcutTest, IdsAndDefaults) {
  // Ids 0 and 80 give nothing while 79 and 81 are accepted, so the valid ids are not one unbroken
  // range.
  EXPECT_FALSE(SystemShortcut::from(0));
  EXPECT_FALSE(SystemShortcut::from(80));
  EXPECT_EQ(SystemShortcut::from(32)->defaultKeys(), (Keys{126, 0x40000}));
  EXPECT_EQ(SystemShortcut::from(33)->defaultKeys(), (Keys{125, 0x40000}));
  EXPECT_EQ(SystemShortcut::from(79)->defaultKeys(), (Keys{123, 0x40000}));
  EXPECT_EQ(SystemShortcut::from(81)->defaultKeys(), (Keys{124, 0x40000}));
  EXPECT_EQ(SystemShortcut(SystemShortcut::missionControl).current(),
            SystemShortcut::Setting(Keys{126, 0x40000}));
  EXPECT_FALSE(SystemShortcut(SystemShortcut::spaceRight).openWithoutShortcut());
}

TEST(SystemShortcutTest, SettingRule) {
  const SystemShortcut mission(SystemShortcut::missionControl);
  const SystemShortcut left(SystemShortcut::spaceLeft);
  const Keys missionDefault{126, 0x40000};
  struct Case {
    const char* name;
    // A reference, so the shortcuts declared above must outlive the table.
    const SystemShortcut& shortcut;
    std::optional<JsonValue> hotKeys;
    SystemShortcut::Setting expected;
  };
  // Keys come from the second and third parameters. A disabled entry is Off even when its
  // parameters are usable. The mask 0xA40000 loses 0xA00000 and becomes 0x40000, while 0x1C0000 is
  // kept whole. Code 65534 is accepted, but 65535 falls back to the default.
  const Case cases[] = {
      {"no preferences", mission, std::nullopt, missionDefault},
      {"not a dictionary", mission, JsonValue::array(), missionDefault},
      {"no entry", mission, JsonValue::object(), missionDefault},
      {"entry not a dictionary", mission, entry("32", 5), missionDefault},
      {"disabled", mission,
       entry("32", {{"enabled", false}, {"value", {{"parameters", {65535, 1, 0x100000}}}}}),
       SystemShortcut::Off{}},
      {"disabled as number", mission, entry("32", {{"enabled", 0}}), SystemShortcut::Off{}},
      {"enabled without value", mission, entry("32", {{"enabled", true}}), missionDefault},
      {"enabled as text goes on", mission, entry("32", {{"enabled", "no"}}), missionDefault},
      {"stored keys", mission, entry("32", params({65535, 126, 0x1C0000})), Keys{126, 0x1C0000}},
      {"stored default", left, entry("79", params({65535, 123, 0x40000})), Keys{123, 0x40000}},
      {"extra mask bits drop", left, entry("79", params({65535, 123, 0xA40000})),
       Keys{123, 0x40000}},
      {"two parameters", mission, entry("32", params({65535, 126})), missionDefault},
      {"code 65535", mission, entry("32", params({65535, 65535, 0})), missionDefault},
      {"code 65534", mission, entry("32", params({65535, 65534, 0})), Keys{65534, 0}},
      {"string instead of array", mission, entry("32", params("x")), missionDefault},
      {"negative mask", mission, entry("32", params({65535, 126, -1})), missionDefault},
      {"fractional code", mission, entry("32", params({65535, 1.5, 0})), missionDefault},
      {"huge mask", mission, entry("32", params({65535, 1, 18446744073709551615ull})),
       missionDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shortcut.setting(c.hotKeys), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaranth
