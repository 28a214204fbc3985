// SelfTest's own groups on the product's components and on broken ones: a broken component
// fails its case and only its case.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "selftest/self_test.h"

namespace tessaranth::test {
namespace {

// Runs SelfTest's groups with their output caught in a list of lines, from which the failed labels
// are cut. Each test first runs a group on the product's parts and expects no failure. It then
// replaces a single part, in most tests by a wrapper around the product's own code, and expects
// the failures that belong to that part. Each run has its own Recorded, because the lines pile up
// and are not cleared.
struct Recorded {
  std::vector<std::string> lines;
  // The callback holds this object's address, so a Recorded must stay where it was made. The lines
  // are declared first so that they exist before the SelfTest that writes to them.
  SelfTest test{[this](std::string_view line) { lines.emplace_back(line); }, true};

  // The labels of the failed cases.
  std::vector<std::string> failed() const {
    std::vector<std::string> labels;
    for (const std::string& line : lines) {
      if (line.starts_with("FAIL ")) labels.push_back(line.substr(5, line.rfind(" (line ") - 5));
    }
    return labels;
  }
  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST(PhoneWireChecksTest, ProductPassesAndAnUnclampedTouchFails) {
  Recorded real;
  real.test.wire();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});
  EXPECT_TRUE(real.printed("ok share fields"));
  EXPECT_TRUE(real.printed("ok unlock payload"));

  Recorded broken;
  PhoneWireParts parts;
  // Builds the same ten bytes as a well-formed touch: action, pointer, then x and y as four bytes
  // each. Only the clamping differs, so only the clamping case may fail.
  parts.touch = [](PhoneTouchAction action, std::uint8_t pointer, float x, float y) {
    // The coordinates as given, not clamped.
    Bytes bytes{static_cast<std::uint8_t>(action), pointer};
    for (const float value : {x, y}) {
      const auto bits = std::bit_cast<std::uint32_t>(value);
      // The highest byte goes first: 1.0 has the bits 0x3F800000 and is written as 3F 80 00 00.
      for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
      }
    }
    return bytes;
  };
  broken.test.wire(parts);
  EXPECT_EQ(broken.failed(), std::vector<std::string>{"touch clamps to the picture"});
}

TEST(AnnexBChecksTest, ProductPassesAndKeptTrailingZerosFail) {
  Recorded real;
  real.test.annexB();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});

  Recorded broken;
  AnnexBParts parts;
  parts.units = [](ByteView data) {
    auto units = AnnexB::units(data);
    // Moves the end of the last unit two bytes on, over zeros that the product leaves out. The
    // size test keeps the end within the data; with fewer than two bytes left the units stay as
    // they were.
    if (!units.empty() && units.back().end + 2 <= data.size()) units.back().end += 2;
    return units;
  };
  broken.test.annexB(parts);
  EXPECT_EQ(broken.failed(), std::vector<std::string>{"trailing zeros dropped"});
}

// Passes each call to a real ScrollTouch and changes one kind of answer, the three events that
// begin with a lift.
class NeverLifts final : public ScrollTouchUnderTest {
 public:
  std::vector<ScrollTouch::Event> step(ScrollTouch::Phase phase, bool momentum, Point start,
                                       double dx, double dy, bool precise, Size picture,
                                       double now) override {
    auto events = touch_.scroll(phase, momentum, start, dx, dy, precise, picture, now);
    // Carries the finger past the edge instead of lifting it.
    if (events.size() == 3 && events[0].action == PhoneTouchAction::up) {
      // The move is not clamped: from y 0.5, a dy of 600 on a picture 1000 high gives 1.1, outside
      // the picture. That is why the case on staying inside fails along with the one on
      // re-centring.
      return {{PhoneTouchAction::move, {start.x, start.y + dy / picture.height}}};
    }
    return events;
  }
  std::vector<ScrollTouch::Event> lift() override { return touch_.lift(); }
  bool expired(double now) const override { return touch_.expired(now); }

 private:
  ScrollTouch touch_;
};

// The phone window's path with its momentum rule taken out.
class KeepsMomentum final : public ScrollTouchUnderTest {
 public:
  std::vector<ScrollTouch::Event> step(ScrollTouch::Phase phase, bool, Point start, double dx,
                                       double dy, bool precise, Size picture, double now) override {
    // The momentum flag is dropped and false passed on, so gliding events are treated like
    // scrolling by the finger.
    return touch_.scroll(phase, false, start, dx, dy, precise, picture, now);
  }
  std::vector<ScrollTouch::Event> lift() override { return touch_.lift(); }
  bool expired(double now) const override { return touch_.expired(now); }

 private:
  ScrollTouch touch_;
};

TEST(PhoneInputChecksTest, ProductPassesAndBrokenPartsFailTheirCases) {
  Recorded real;
  real.test.scroll();
  real.test.keys();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});

  Recorded edge;
  // Starts from the product's parts so that the replaced one is the only difference; the two runs
  // below do the same.
  PhoneInputParts lifting = PhoneInputParts::product();
  lifting.scrollTouch = [] { return std::make_unique<NeverLifts>(); };
  edge.test.scroll(lifting);
  EXPECT_EQ(edge.failed(),
            (std::vector<std::string>{"re-centres at the edge", "stays inside the picture"}));

  Recorded momentum;
  PhoneInputParts gliding = PhoneInputParts::product();
  gliding.scrollTouch = [] { return std::make_unique<KeepsMomentum>(); };
  momentum.test.scroll(gliding);
  EXPECT_EQ(momentum.failed(), std::vector<std::string>{"momentum ignored"});

  Recorded copy;
  PhoneInputParts typing = PhoneInputParts::product();
  typing.keyMap = [](std::uint16_t code, const std::optional<std::string>& characters, bool command,
                     bool shift, bool option, bool control) {
    // Key code 8 with Command held answers with a typed c; any other key goes to the product's map
    // unchanged.
    if (code == 8 && command) return PhoneKeyMap::Action::typed("c");
    return PhoneKeyMap::map(code, characters, command, shift, option, control);
  };
  copy.test.keys(typing);
  EXPECT_EQ(copy.failed(), std::vector<std::string>{"⌘C copies"});
}

TEST(SystemShortcutChecksTest, ProductPassesAndKeepingFnFails) {
  Recorded real;
  real.test.systemShortcuts();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});
  EXPECT_TRUE(real.printed(
      "ok this Mac's shortcuts read (missionControl: ⌃↑ (default), appWindows: ⌃↓ (default), "
      "spaceLeft: ⌃← (default), spaceRight: ⌃→ (default))"));

  Recorded broken;
  ShortcutParts parts;
  parts.setting = [](SystemShortcut shortcut, const std::optional<JsonValue>& hotKeys) {
    SystemShortcut::Setting setting = shortcut.setting(hotKeys);
    // Changes a setting only when it holds keys with exactly the flags 0xC0000, making them
    // 0x8C0000. For any other kind of setting get_if gives null and the setting is returned as it
    // came.
    if (auto* keys = std::get_if<SystemShortcut::Keys>(&setting); keys && keys->flags == 0xC0000) {
      keys->flags |= 0x800000;  // Fn kept
    }
    return setting;
  };
  broken.test.systemShortcuts(parts);
  EXPECT_EQ(broken.failed(), std::vector<std::string>{"Mission Control: a changed shortcut"});
}

TEST(PhoneLayoutChecksTest, ProductPassesAndHalfPointScreensFail) {
  Recorded real;
  real.test.layout();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});
  EXPECT_TRUE(real.printed("ok screen size in millimetres (133.87038028923408)"));

  Recorded broken;
  PhoneLayoutParts parts;
  parts.frameLayout = [](const Rect& bounds, const PhoneShape& shape, double scale) {
    PhoneFrameLayout layout(bounds, shape, scale);
    // Shifts the screen by a quarter point for bounds narrower than 200, so the layouts at larger
    // sizes stay right and must go on passing.
    if (bounds.w() < 200) layout.screen.x += 0.25;  // off the device pixels
    return layout;
  };
  broken.test.layout(parts);
  const auto failed = broken.failed();
  EXPECT_NE(std::find(failed.begin(), failed.end(), "screen on whole pixels 160"), failed.end());
  // The shift may fail more than one case, so the list is not fixed; each failure must belong to
  // the 160 size.
  for (const std::string& label : failed) {
    EXPECT_TRUE(label.ends_with(" 160") || label.starts_with("even bezel 160")) << label;
  }
}

TEST(FileChecksTest, ProductPassesAndBrokenPartsFailTheirCases) {
  Recorded real;
  real.test.files();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});
  EXPECT_TRUE(real.printed("ok window fills ([0, 100, 200])"));

  Recorded dots;
  FileParts keepsDots;
  keepsDots.sanitize = [](std::string_view name, std::size_t maxBytes) {
    // Lets exactly ".." through; other names are still cleaned by the product.
    return name == ".." ? std::string("..") : FileNames::sanitize(name, maxBytes);
  };
  dots.test.files(keepsDots);
  EXPECT_EQ(dots.failed(), std::vector<std::string>{"never . or .."});

  Recorded wide;
  FileParts fourChunks;
  fourChunks.nextChunk = [](const SendWindow& window, const SendLimits& limits,
                            std::int64_t pending, Pacer& pacer, MonoTime now) {
    SendLimits wider = limits;
    // Widens the window to 400 for the case with chunks of 100. A fourth chunk then goes out at
    // 300, where the product stops after 0, 100 and 200. The limits are copied first because the
    // caller's are const.
    if (limits.chunk == 100) wider.window = 400;
    return nextChunk(window, wider, pending, pacer, now);
  };
  wide.test.files(fourChunks);
  const auto failed = wide.failed();
  ASSERT_FALSE(failed.empty());
  // Only the first failure is fixed, as the wider window may upset later cases too.
  EXPECT_EQ(failed.front(), "window fills ([0, 100, 200, 300])");
}

}  // namespace
}  // namespace tessaranth::test
