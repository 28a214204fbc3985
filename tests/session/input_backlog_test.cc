// A session's input waits for the injector's queue in the order it came; pointer moves that wait
// behind one another merge into one, so that a peer moving faster than the display costs one
// waiting move and the pointer lands where the peer last put it. The injector's queue is never
// held for long by one backlog (a slice of records or characters a turn), and nothing is applied
// once the session no longer owns the input. Virtual time: the injector's queue runs only when the
// test says.

#include "session/input_backlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/clipboard_writes.h"
#include "session/hand_off_count.h"
#include "session/input_injector.h"
#include "session/input_messages.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"

namespace tessaranth::test {
namespace {

constexpr int kXA = 38;
constexpr std::uint16_t kMacA = 0;

// One record as the session hands it on: a move, or other work that waits in its place.
struct Record {
  enum class Kind { absolute, relative, buttonDown, buttonUp, keyDown, keyUp } kind;
  float x = 0;
  float y = 0;
};
Record abs(float x, float y) { return {Record::Kind::absolute, x, y}; }
Record rel(float dx, float dy) { return {Record::Kind::relative, dx, dy}; }
Record down() { return {Record::Kind::buttonDown}; }
Record up() { return {Record::Kind::buttonUp}; }
Record keyDown() { return {Record::Kind::keyDown}; }
Record keyUp() { return {Record::Kind::keyUp}; }

struct MergeCase {
  const char* name;
  std::vector<Record> records;
  std::vector<SinkEvent> posted;
};
void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

class InputBacklogFixture : public ::testing::Test {
 protected:
  InputBacklogFixture() {
    auto recording = std::make_unique<RecordingEventSink>();
    sink = recording.get();
    injector = InputInjector::make(queue, std::move(recording));
    injector->setOwner(kOwner);
    backlog = InputBacklog::make(injector, kOwner);
  }
  static constexpr const char* kOwner = "session A";

  void submit(const Record& record) {
    auto token = count->take(8);
    switch (record.kind) {
      case Record::Kind::absolute:
        backlog->move(InputBacklog::Absolute{record.x, record.y}, std::move(token));
        return;
      case Record::Kind::relative:
        backlog->move(InputBacklog::Relative{record.x, record.y}, std::move(token));
        return;
      case Record::Kind::buttonDown:
      case Record::Kind::buttonUp: {
        const bool press = record.kind == Record::Kind::buttonDown;
        backlog->post([press](InputInjector& input) { input.button(0, press, 1); },
                      std::move(token));
        return;
      }
      case Record::Kind::keyDown:
      case Record::Kind::keyUp: {
        const bool press = record.kind == Record::Kind::keyDown;
        backlog->post([press](InputInjector& input) { input.key(kMacA, press, 0, false); },
                      std::move(token), 1);
        return;
      }
    }
  }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  RecordingEventSink* sink = nullptr;
  std::shared_ptr<InputInjector> injector;
  std::shared_ptr<InputBacklog> backlog;
  std::shared_ptr<HandOffCount> count = HandOffCount::make([] {});
};

class InputBacklogTest : public InputBacklogFixture,
                         public ::testing::WithParamInterface<MergeCase> {};

TEST_P(InputBacklogTest, MovesThatWaitMergeAndEverythingElseKeepsItsPlace) {
  const MergeCase& c = GetParam();
  for (const auto& record : c.records) submit(record);
  // One counted record per entry that waits (a merged move holds none), and one turn on the
  // injector's queue for all of them.
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_EQ(backlog->waiting(), c.posted.size());
  EXPECT_EQ(count->records(), c.posted.size());
  queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(sink->take(), c.posted);
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(count->records(), 0u);
}

// The display is 1920 by 1080: an absolute move lands on (x * 1919, y * 1079).
INSTANTIATE_TEST_SUITE_P(
    Records, InputBacklogTest,
    ::testing::Values(MergeCase{"absoluteMovesEndAtTheLast",
                                {abs(0, 0), abs(0.25f, 0.5f), abs(1, 1)},
                                {Motion(1919, 1079)}},
                      MergeCase{"relativeMovesAddUp",
                                {abs(0, 0), down(), rel(10, 5), rel(20, -2), rel(-5, 1)},
                                {Motion(0, 0), ButtonDown(1), Motion(25, 4)}},
                      MergeCase{"anAbsoluteMoveTakesTheWaitingRelativeOnesPlace",
                                {abs(0, 0), down(), rel(10, 5), abs(1, 1)},
                                {Motion(0, 0), ButtonDown(1), Motion(1919, 1079)}},
                      MergeCase{"aRelativeMoveAfterAnAbsoluteOneWaits",
                                {abs(0, 0), rel(10, 5), rel(1, 1)},
                                {Motion(0, 0), Motion(11, 6)}},
                      MergeCase{"buttonsAndKeysKeepTheMovesAroundThem",
                                {abs(0, 0), abs(0.5f, 0.5f), down(), abs(1, 1), up(), abs(0, 1),
                                 keyDown(), abs(1, 0), abs(0, 0), keyUp()},
                                {Motion(960, 540), ButtonDown(1), Motion(1919, 1079), ButtonUp(1),
                                 Motion(0, 1079), KeyDown(kXA), Motion(0, 0), KeyUp(kXA)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Work posted on the injector's queue apart from the backlog (a release as a link ends, or as
// another takes the input over) runs before the backlog's next turn: what that turn applies comes
// after it, and what the release let go of stays up.
TEST_F(InputBacklogFixture, WorkPostedBesideTheBacklogRunsBeforeItsNextTurn) {
  // A turn's worth: keys ending with one held, and a button held.
  for (std::size_t i = 0; i + 1 < InputBacklog::kSliceRecords; ++i) {
    submit(i % 2 == 0 ? keyDown() : keyUp());
  }
  submit(down());
  queue->async([this] { injector->releaseAll(); });
  submit(abs(1, 1));
  queue->advance(std::chrono::seconds(1));
  const auto events = sink->take();
  ASSERT_EQ(events.size(), InputBacklog::kSliceRecords + 3);
  EXPECT_EQ(events[InputBacklog::kSliceRecords - 1], ButtonDown(1));
  EXPECT_THAT(std::vector<SinkEvent>(events.end() - 3, events.end()),
              ::testing::ElementsAre(ButtonUp(1), KeyUp(kXA), Motion(1919, 1079)));
}

// A move right after a posted move waits until kMoveInterval after it, merging the moves that
// come meanwhile: a peer moving the pointer as fast as it can costs the display one motion per
// interval, and the last position still goes out. A move after a key goes at once.
TEST_F(InputBacklogFixture, AMoveRightAfterAMoveWaitsForItsTimeAndMergesMeanwhile) {
  submit(abs(0, 0));
  queue->runUntilIdle();
  ASSERT_THAT(sink->take(), ::testing::ElementsAre(Motion(0, 0)));
  submit(abs(0.5f, 0.5f));
  queue->runUntilIdle();
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
  submit(abs(1, 1));
  queue->advance(InputBacklog::kMoveInterval / 2);
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
  queue->advance(InputBacklog::kMoveInterval / 2);
  EXPECT_THAT(sink->take(), ::testing::ElementsAre(Motion(1919, 1079)));
  EXPECT_EQ(count->records(), 0u);

  submit(keyDown());
  submit(abs(0, 0));
  queue->runUntilIdle();
  EXPECT_THAT(sink->take(), ::testing::ElementsAre(KeyDown(kXA), Motion(0, 0)));
}

// Another queue's work waits for one turn of the backlog at most, however much the peer sent: a
// turn applies a slice of records, or a slice of a text's characters, then the queue comes round.
struct SliceCase {
  const char* name;
  std::size_t records;  // key records (a press and a release in turn), else
  std::size_t text;     // one text of this many letters
  std::size_t before;   // events posted before the other queue's work runs
};
void PrintTo(const SliceCase& c, std::ostream* out) { *out << c.name; }

class InputBacklogSliceTest : public InputBacklogFixture,
                              public ::testing::WithParamInterface<SliceCase> {};

TEST_P(InputBacklogSliceTest, OthersWorkWaitsForOneTurnAtMost) {
  const SliceCase& c = GetParam();
  for (std::size_t i = 0; i < c.records; ++i) submit(i % 2 == 0 ? keyDown() : keyUp());
  if (c.text > 0) backlog->type(std::string(c.text, 'a'), count->take(c.text));
  std::optional<std::size_t> postedBefore;
  queue->async([&] { postedBefore = sink->events().size(); });
  queue->runUntilIdle();
  ASSERT_TRUE(postedBefore);
  EXPECT_EQ(*postedBefore, c.before);
  // Everything is applied all the same, in order, at the key pace.
  queue->advance(std::chrono::seconds(1));
  const std::size_t all = c.records > 0 ? c.records : 2 * c.text;
  EXPECT_EQ(sink->take().size(), all);
  EXPECT_EQ(count->records(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, InputBacklogSliceTest,
                         ::testing::Values(SliceCase{"keys", 5 * InputBacklog::kSliceRecords, 0,
                                                     InputBacklog::kSliceRecords},
                                           // A turn's characters, or the key pace's burst.
                                           SliceCase{"aLongText", 0,
                                                     5 * InputBacklog::kSliceCharacters,
                                                     std::min(2 * InputBacklog::kSliceCharacters,
                                                              InputBacklog::kKeyBurst)},
                                           SliceCase{"fewerKeysThanASlice", 3, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Key events go out at a keyboard's pace however fast they come: a burst of kKeyBurst at once,
// then one each kKeyInterval, a typed character being two. What waits for its time keeps its
// count (so the session stops reading its peer past the bound), and after a pause the burst is
// there again.
struct PaceCase {
  const char* name;
  std::size_t keys;  // key records, a press and a release in turn, else
  std::size_t text;  // one text of this many letters
};
void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

class InputBacklogPaceTest : public InputBacklogFixture,
                             public ::testing::WithParamInterface<PaceCase> {};

TEST_P(InputBacklogPaceTest, KeyEventsGoAtAKeyboardsPace) {
  const PaceCase& c = GetParam();
  const std::size_t events = c.keys > 0 ? c.keys : 2 * c.text;
  for (std::size_t i = 0; i < c.keys; ++i) submit(i % 2 == 0 ? keyDown() : keyUp());
  if (c.text > 0) backlog->type(std::string(c.text, 'a'), count->take(c.text));
  const std::size_t records = count->records();
  queue->runUntilIdle();
  EXPECT_EQ(sink->take().size(), InputBacklog::kKeyBurst);
  EXPECT_GT(count->records(), 0u) << "what waits for its time still counts";
  EXPECT_LE(count->records(), records);
  // Ten intervals later, ten more events, and never more.
  std::size_t posted = InputBacklog::kKeyBurst;
  for (int step = 0; step < 10; ++step) {
    queue->advance(InputBacklog::kKeyInterval);
    posted += sink->take().size();
    EXPECT_EQ(posted, InputBacklog::kKeyBurst + 1 + static_cast<std::size_t>(step) -
                          (step % 2 == 0 && c.text > 0 ? 1 : 0))
        << "after " << step + 1 << " intervals";
  }
  queue->advance(std::chrono::seconds(2));
  posted += sink->take().size();
  EXPECT_EQ(posted, events);
  EXPECT_EQ(count->records(), 0u);

  // After a pause as long as the burst, a burst goes at once again.
  queue->advance(InputBacklog::kKeyBurst * InputBacklog::kKeyInterval);
  for (std::size_t i = 0; i < InputBacklog::kKeyBurst; ++i) {
    submit(i % 2 == 0 ? keyDown() : keyUp());
  }
  queue->runUntilIdle();
  EXPECT_EQ(sink->take().size(), InputBacklog::kKeyBurst);
}

INSTANTIATE_TEST_SUITE_P(Paces, InputBacklogPaceTest,
                         ::testing::Values(PaceCase{"keys", 200, 0}, PaceCase{"aText", 0, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Key records that wait for the key pace for kKeyOverflow, the backlog never emptying meanwhile,
// overflow it (KeyFloodGate then drops what comes); once the backlog has emptied they no longer
// do. A text that waits for the pace is typing, not a flood: it never overflows.
TEST_F(InputBacklogFixture, KeysThatWaitForThePaceTooLongOverflow) {
  const std::size_t keys =
      InputBacklog::kKeyBurst +
      2 * static_cast<std::size_t>(InputBacklog::kKeyOverflow / InputBacklog::kKeyInterval);
  for (std::size_t i = 0; i < keys; ++i) submit(i % 2 == 0 ? keyDown() : keyUp());
  queue->advance(InputBacklog::kKeyOverflow - std::chrono::milliseconds(10));
  EXPECT_FALSE(backlog->keysOverflowing());
  queue->advance(std::chrono::milliseconds(20));
  EXPECT_TRUE(backlog->keysOverflowing());
  queue->advance(10 * InputBacklog::kKeyOverflow);
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_FALSE(backlog->keysOverflowing());

  backlog->type(std::string(2000, 'a'), count->take(2000));
  queue->advance(2 * InputBacklog::kKeyOverflow);
  EXPECT_GT(backlog->waiting(), 0u) << "still typing";
  EXPECT_FALSE(backlog->keysOverflowing());
}

// The moment the session no longer owns the input (a take-over, the link's end), nothing of what
// waits is applied: neither the records nor the rest of a text half typed.
TEST_F(InputBacklogFixture, NothingIsAppliedOnceTheSessionNoLongerOwnsTheInput) {
  submit(keyDown());
  backlog->type(std::string(4 * InputBacklog::kSliceCharacters, 'a'), count->take(128));
  submit(keyUp());
  submit(abs(1, 1));
  bool tookOver = false;
  // After the first turn (the key and a slice of the text), another link takes the input over.
  queue->async([&] {
    tookOver = true;
    injector->setOwner("session B");
    injector->releaseAll();
  });
  queue->runUntilIdle();
  ASSERT_TRUE(tookOver);
  EXPECT_THAT(sink->keysDown(), ::testing::IsEmpty());
  auto events = sink->take();
  // The press, a slice of the text (as much of it as the key pace lets go with the press),
  // then the take-over's release: nothing after it.
  const std::size_t slice =
      std::min(2 * InputBacklog::kSliceCharacters, (InputBacklog::kKeyBurst - 1) / 2 * 2);
  ASSERT_EQ(events.size(), 1 + slice + 1);
  EXPECT_EQ(events.front(), KeyDown(kXA));
  EXPECT_EQ(events.back(), KeyUp(kXA));
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(count->records(), 0u);
}

// drop() lets go of what waits at once (its counts fall), and a later turn applies none of it.
TEST_F(InputBacklogFixture, DropLetsGoOfWhatWaitsAtOnce) {
  submit(keyDown());
  backlog->type("hello", count->take(5));
  EXPECT_EQ(count->records(), 2u);
  backlog->drop();
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(count->records(), 0u);
  queue->runUntilIdle();
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
}

// A paste chord waits in its place while a clipboard write of the peer's is under way (its
// clipboard record came before the chord), and so does what comes behind it: the chord pastes the
// new clipboard once it has landed, not the one before. Other keys never wait for the clipboard.
struct PasteCase {
  const char* name;
  input::Key key;
  bool waits;
};
void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

class InputBacklogPasteTest : public InputBacklogFixture,
                              public ::testing::WithParamInterface<PasteCase> {
 protected:
  InputBacklogPasteTest() { backlog = InputBacklog::make(injector, kOwner, writes); }
  // As the session hands a key record on.
  void press(const input::Key& key) {
    InputContext context;
    context.injector = injector;
    context.backlog = backlog;
    context.handOff = count->take(8);
    applyInputMessage(key, context);
  }
  static constexpr input::Key kControlV{9, true, InputInjector::kControl, false};
  std::shared_ptr<ClipboardWrites> writes = std::make_shared<ClipboardWrites>();
};

TEST_P(InputBacklogPasteTest, APasteChordWaitsForThePeersClipboardToLand) {
  const PasteCase& c = GetParam();
  const std::uint64_t write = writes->asked();
  press(c.key);
  press(input::Key{kMacA, true, 0, false});
  queue->advance(std::chrono::seconds(1));
  std::vector<SinkEvent> events = sink->take();
  if (!c.waits) {
    EXPECT_THAT(events, ::testing::Contains(KeyDown(kXA))) << "a key that is no paste goes";
    return;
  }
  EXPECT_THAT(events, ::testing::IsEmpty()) << "nothing is pressed while the clipboard comes";
  EXPECT_EQ(backlog->waiting(), 2u);
  writes->ended(write);
  queue->advance(InputBacklog::kPasteCheck);
  events = sink->take();
  ASSERT_GT(events.size(), 1u) << "the chord, then the key behind it";
  EXPECT_EQ(events.back(), KeyDown(kXA));
  EXPECT_EQ(backlog->waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InputBacklogPasteTest,
    ::testing::Values(PasteCase{"controlV", {9, true, InputInjector::kControl, false}, true},
                      PasteCase{"commandV", {9, true, InputInjector::kCommand, false}, true},
                      PasteCase{"shiftInsert", {114, true, InputInjector::kShift, false}, true},
                      PasteCase{"plainV", {9, true, 0, false}, false},
                      PasteCase{"controlVLetGo", {9, false, InputInjector::kControl, false}, false},
                      PasteCase{"controlA", {kMacA, true, InputInjector::kControl, false}, false},
                      PasteCase{"plainInsert", {114, true, 0, false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A clipboard that never lands holds the chord kPasteWait at most; then it goes without it. With
// no write under way a chord goes at once.
TEST_F(InputBacklogPasteTest, APasteChordGoesAfterItsBoundWithoutTheClipboard) {
  press(kControlV);
  queue->runUntilIdle();
  EXPECT_THAT(sink->take(), ::testing::Not(::testing::IsEmpty())) << "nothing under way";
  press(input::Key{9, false, InputInjector::kControl, false});
  queue->runUntilIdle();
  sink->take();

  writes->asked();
  press(kControlV);
  queue->advance(InputBacklog::kPasteWait - std::chrono::milliseconds(10));
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
  queue->advance(std::chrono::milliseconds(20));
  EXPECT_THAT(sink->take(), ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_FALSE(backlog->keysOverflowing()) << "the host's own wait is not a flood of the peer's";
}

// An unlock password goes a character a turn, kPasswordPause apart, on a timer: work others post
// on the queue runs between two characters, not after the whole password. A take-over halfway
// stops it: no more of it and no Return, its count falls and it is told it went unfinished.
TEST_F(InputBacklogFixture, APasswordGoesACharacterATurnAndStopsAtATakeOver) {
  std::optional<bool> finished;
  backlog->typePassword("aaaa", count->take(4), [&](bool typed) { finished = typed; });
  queue->runUntilIdle();
  EXPECT_EQ(sink->take().size(), 2u);  // the first character, at once
  bool othersRan = false;
  queue->async([&] { othersRan = true; });
  queue->runUntilIdle();
  EXPECT_TRUE(othersRan);
  queue->advance(InputBacklog::kPasswordPause - std::chrono::milliseconds(1));
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(sink->take().size(), 2u);
  EXPECT_FALSE(finished);

  queue->async([&] {
    injector->setOwner("session B");
    injector->releaseAll();
  });
  queue->advance(std::chrono::seconds(1));
  EXPECT_THAT(sink->take(), ::testing::IsEmpty());
  EXPECT_EQ(finished, std::optional<bool>(false));
  EXPECT_EQ(backlog->waiting(), 0u);
  EXPECT_EQ(count->records(), 0u);
}

// Dropped before it is typed whole (the link ended): told so at once, as its count falls.
TEST_F(InputBacklogFixture, ADroppedPasswordIsToldItWentUnfinished) {
  std::optional<bool> finished;
  backlog->typePassword("secret", count->take(6), [&](bool typed) { finished = typed; });
  queue->runUntilIdle();
  backlog->drop();
  EXPECT_EQ(finished, std::optional<bool>(false));
  EXPECT_EQ(count->records(), 0u);
  queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(sink->take().size(), 2u);  // only the first character
}

}  // namespace
}  // namespace tessaranth::test
