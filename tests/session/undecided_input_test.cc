// A link's input that waits for its host's take-over decision stays small and in order: pointer
// moves merge as they do on the way to the injector, a clipboard write takes the place of one
// waiting right before it, everything else waits whole, and only what waits keeps its hand-off
// counted.

#include "session/undecided_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "session/hand_off_count.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAreArray;

InputMessage abs(float x, float y) { return input::MouseAbs{x, y}; }
InputMessage rel(float dx, float dy) { return input::MouseRel{dx, dy}; }
InputMessage key(bool down) { return input::Key{0, down, 0, false}; }
InputMessage text(std::string t) { return input::ClipboardText{std::move(t)}; }
// Only the size matters to the checks, since describe() prints the byte count and not the content.
InputMessage image(std::size_t n) { return input::ClipboardImage{Bytes(n, 7)}; }
InputMessage paste(std::string t) { return input::Paste{std::move(t), false}; }

// Derives the type from the alternative the message holds, so a case lists only messages and
// cannot pair one with the wrong type. An alternative without a branch of its own is reported as
// release, so a new kind of message used in a case needs a branch here.
MsgType typeOf(const InputMessage& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, input::MouseAbs>) return MsgType::mouseAbs;
        if constexpr (std::is_same_v<T, input::MouseRel>) return MsgType::mouseRel;
        if constexpr (std::is_same_v<T, input::Key>) return MsgType::key;
        if constexpr (std::is_same_v<T, input::ClipboardText>) return MsgType::clipboardIn;
        if constexpr (std::is_same_v<T, input::ClipboardImage>) return MsgType::clipboardImageIn;
        if constexpr (std::is_same_v<T, input::Paste>) return MsgType::paste;
        return MsgType::release;
      },
      message);
}

// Prints the type stored beside the message, not one worked out from the message. A merge that
// replaced the message but left the old type behind, say a relative move overtaken by an absolute
// one, would therefore show up as a wrong string.
std::string describe(const UndecidedInput::Held& held) {
  const std::string type(msgTypeName(held.type));
  return std::visit(
      [&](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        // The branches must be constexpr: the lambda is compiled once for each alternative, and a
        // plain if would look for m.x in types that lack it.
        if constexpr (std::is_same_v<T, input::MouseAbs>) {
          return type + " " + std::to_string(m.x) + " " + std::to_string(m.y);
        } else if constexpr (std::is_same_v<T, input::MouseRel>) {
          return type + " " + std::to_string(m.dx) + " " + std::to_string(m.dy);
        } else if constexpr (std::is_same_v<T, input::Key>) {
          return type + (m.down ? " down" : " up");
        } else if constexpr (std::is_same_v<T, input::ClipboardText>) {
          return type + " " + m.text;
        } else if constexpr (std::is_same_v<T, input::ClipboardImage>) {
          return type + " " + std::to_string(m.image.size());
        } else if constexpr (std::is_same_v<T, input::Paste>) {
          return type + " " + m.text;
        } else {
          return type;
        }
      },
      held.message);
}

struct HoldCase {
  // Also becomes part of the test's name, so it must be unique among the cases and hold only
  // characters GoogleTest accepts there, with no spaces.
  const char* name;
  std::vector<InputMessage> records;
  // The expected strings, oldest first, in the form describe() gives them: the type's name, then
  // the values if it prints any.
  std::vector<std::string> held;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HoldCase. A failure then shows the case's name.
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class UndecidedInputTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(UndecidedInputTest, HoldsInOrderAndMerges) {
  const HoldCase& c = GetParam();
  auto count = HandOffCount::make([] {});
  UndecidedInput undecided;
  for (const InputMessage& record : c.records) {
    // Each record brings a hand-off of its own. Three absolute moves take three, and once they
    // have merged into one waiting move, records() must be back at 1.
    undecided.hold(typeOf(record), record, count->take(8));
  }
  // Only what waits is counted: a merged record's hand-off is over.
  EXPECT_EQ(count->records(), c.held.size());
  std::vector<std::string> held;
  // Only the strings outlive the loop. Keeping the held entries themselves in a variable could
  // keep their hand-offs counted and upset the final check for zero.
  for (const auto& h : undecided.take()) held.push_back(describe(h));
  EXPECT_THAT(held, ElementsAreArray(c.held));
  EXPECT_TRUE(undecided.empty());
  EXPECT_EQ(count->records(), 0u);
}

// Made with the same std::to_string call as in describe(), so the texts match digit for digit:
// 0.5f becomes 0.500000.
const std::string kHalf = std::to_string(0.5f);
const std::string kQuarter = std::to_string(0.25f);

// A record can merge only with the one waiting last, so a key or a paste in between keeps its
// neighbours apart. Relative moves are summed: 1 + 3 - 1 gives 3 and 2 + 4 + 0 gives 6. The order
// of mixed moves matters: an absolute move makes a waiting relative one pointless, but a relative
// move after an absolute one still counts and waits behind it. Clipboard text and images replace
// each other, so four writes in a row leave just the last.
INSTANTIATE_TEST_SUITE_P(
    Records, UndecidedInputTest,
    ::testing::Values(HoldCase{"absoluteMovesKeepTheLast",
                               {abs(0.1f, 0.1f), abs(0.2f, 0.2f), abs(0.5f, 0.25f)},
                               {"mouseAbs " + kHalf + " " + kQuarter}},
                      HoldCase{"relativeMovesAddUp",
                               {rel(1, 2), rel(3, 4), rel(-1, 0)},
                               {"mouseRel " + std::to_string(3.0f) + " " + std::to_string(6.0f)}},
                      HoldCase{"anAbsoluteMoveReplacesARelativeOne",
                               {rel(1, 2), abs(0.5f, 0.25f)},
                               {"mouseAbs " + kHalf + " " + kQuarter}},
                      HoldCase{"aRelativeMoveAfterAnAbsoluteOneWaits",
                               {abs(0.5f, 0.25f), rel(1, 2)},
                               {"mouseAbs " + kHalf + " " + kQuarter,
                                "mouseRel " + std::to_string(1.0f) + " " + std::to_string(2.0f)}},
                      HoldCase{"movesNeverMergeAcrossAKey",
                               {abs(0.1f, 0.1f), key(true), abs(0.5f, 0.25f), key(false)},
                               {"mouseAbs " + std::to_string(0.1f) + " " + std::to_string(0.1f),
                                "key down", "mouseAbs " + kHalf + " " + kQuarter, "key up"}},
                      HoldCase{"theLaterClipboardWriteTakesTheWaitingOnesPlace",
                               {text("one"), text("two"), image(3), text("three")},
                               {"clipboardIn three"}},
                      HoldCase{"clipboardWritesAroundAPasteStayApart",
                               {text("one"), paste("p"), text("two")},
                               {"clipboardIn one", "paste p", "clipboardIn two"}},
                      HoldCase{"keysWaitWhole",
                               {key(true), key(false), key(true)},
                               {"key down", "key up", "key down"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth::test
