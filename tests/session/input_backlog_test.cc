// A session's input waits for the injector's queue in the order it came; pointer moves that wait
// behind one another merge into one, so that a peer moving faster than the display costs one
// waiting move and the pointer lands where the peer last put it. Virtual time: the injector's
// queue runs only when the test says.

#include "session/input_backlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "session/hand_off_count.h"
#include "session/input_injector.h"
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

class InputBacklogTest : public ::testing::TestWithParam<MergeCase> {
 protected:
  InputBacklogTest() {
    auto recording = std::make_unique<RecordingEventSink>();
    sink = recording.get();
    injector = InputInjector::make(queue, std::move(recording));
    backlog = InputBacklog::make(injector);
  }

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
                      std::move(token));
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

TEST_P(InputBacklogTest, MovesThatWaitMergeAndEverythingElseKeepsItsPlace) {
  const MergeCase& c = GetParam();
  for (const auto& record : c.records) submit(record);
  // One task and one counted record per entry that waits: a merged move holds neither.
  EXPECT_EQ(queue->pending(), c.posted.size());
  EXPECT_EQ(backlog->waiting(), c.posted.size());
  EXPECT_EQ(count->records(), c.posted.size());
  queue->runUntilIdle();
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

// Work posted on the injector's queue apart from the backlog (a release as a link ends) keeps its
// place among the session's records: a move merged later never moves before it.
TEST_F(InputBacklogTest, WorkPostedBesideTheBacklogKeepsItsPlace) {
  submit(abs(0, 0));
  submit(down());
  queue->async([this] { injector->releaseAll(); });
  submit(abs(1, 1));
  queue->runUntilIdle();
  EXPECT_THAT(sink->take(),
              ::testing::ElementsAre(Motion(0, 0), ButtonDown(1), ButtonUp(1), Motion(1919, 1079)));
}

}  // namespace
}  // namespace tessaranth::test
