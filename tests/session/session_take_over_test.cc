// Input a link sends before its owner has decided whether the link takes the input over waits for
// that decision: applied in order once the link owns the input, dropped with a log line when
// another link does, and bounded meanwhile. The owner here is the test, which decides when it
// says; virtual time, with the injector's queue stepped apart from the session's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "session/hand_off_count.h"
#include "session/input_backlog.h"
#include "session/input_injector.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/fake_stream_pipeline.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Debug lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

constexpr int kXA = 38;  // the Mac's key 0 ("a") on the test keyboard

std::pair<std::uint8_t, Bytes> keyRecord(bool down) {
  return {byteOf(MsgType::key), ByteWriter().u16(0).u8(down ? 1 : 0).u32(0).data()};
}
std::pair<std::uint8_t, Bytes> clipboardRecord(const std::string& text) {
  return {byteOf(MsgType::clipboardIn), Bytes(text.begin(), text.end())};
}

// The injector's queue as the test steps it (the ManualQueue within), with a hook that runs once
// at the moment the next work is posted on it: the test makes other work happen right then.
class HookedQueue final : public Executor {
 public:
  explicit HookedQueue(std::shared_ptr<ManualQueue> inner) : inner_(std::move(inner)) {}
  ~HookedQueue() override { detachTimers(); }
  const std::string& name() const override { return inner_->name(); }
  Clock& clock() const override { return inner_->clock(); }
  void async(std::function<void()> work) override {
    inner_->async(std::move(work));
    if (auto hook = std::exchange(onPost, {})) hook();
  }
  void sync(std::function<void()> work) override { inner_->sync(std::move(work)); }
  bool isCurrent() const override { return inner_->isCurrent(); }

  std::function<void()> onPost;

 private:
  std::shared_ptr<ManualQueue> inner_;
};

class SessionTakeOverTest : public ::testing::Test {
 protected:
  // A session whose owner decides its take-overs when the test calls decide(); its peer pairs and
  // sends `behindProof` in the same turn as its proof, before the owner has heard of the link.
  void link(std::vector<std::pair<std::uint8_t, Bytes>> behindProof = {}) {
    ends = memoryLink(queue, queue);
    session = Session::make(ends.host, queue, host, host.dependencies());
    session->ownerDecidesTakeOver = true;
    session->onEstablished = [this](const auto&) { asked.push_back("established"); };
    session->onClientInfo = [this](const auto&) { asked.push_back("clientInfo"); };
    session->start();
    peer = TestPeer::make(ends.peer, queue);
    TestPeer::Options options;
    options.behindProof = std::move(behindProof);
    peer->pair(host.store().currentCode().code, std::move(options));
    run();
    ASSERT_EQ(session->phase(), Session::Phase::established);
  }
  // The owner's answer: this link takes the input over, or another link keeps it.
  void decide(bool takesOver) {
    if (takesOver) {
      session->claimInput();
    } else {
      host.injector()->setOwner("another session");
    }
    session->takeOverDecided();
  }
  void run() {
    while (queue->runUntilIdle() + other->runUntilIdle() > 0) {
    }
  }
  void TearDown() override {
    if (session) session->close("test over");
    run();
  }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> other =
      std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.test.other");
  std::shared_ptr<HookedQueue> inputQueue = std::make_shared<HookedQueue>(other);
  FakeHost host{inputQueue};
  LinkEnds ends;
  std::shared_ptr<Session> session;
  std::shared_ptr<TestPeer> peer;
  std::vector<std::string> asked;
};

struct DecisionCase {
  const char* name;
  bool takesOver;
  std::vector<SinkEvent> posted;
  std::vector<std::string> hostCalls;
  std::vector<std::string> dropped;  // the debug lines, after the session's address
};
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class DecisionTest : public SessionTakeOverTest,
                     public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, InputSentRightBehindTheProofWaitsForTheDecision) {
  const DecisionCase& c = GetParam();
  link({keyRecord(true), clipboardRecord("first copy"), keyRecord(false)});
  EXPECT_THAT(asked, ElementsAre("established"));
  // Nothing is judged before the decision: neither applied nor dropped.
  EXPECT_THAT(host.sink().take(), IsEmpty());
  EXPECT_THAT(host.calls(), IsEmpty());

  const auto lines = loggedLines(
      [&] {
        decide(c.takesOver);
        run();
      },
      "session ");
  EXPECT_THAT(host.sink().take(), ::testing::ElementsAreArray(c.posted));
  EXPECT_THAT(host.calls(), ::testing::ElementsAreArray(c.hostCalls));
  const std::string said = "session " + session->remote + ": ";
  std::vector<std::string> dropped;
  for (const auto& line : lines) {
    if (line.find(" dropped: ") != std::string::npos) dropped.push_back(line.substr(said.size()));
  }
  EXPECT_THAT(dropped, ::testing::ElementsAreArray(c.dropped));
  EXPECT_NE(session->phase(), Session::Phase::closed);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, DecisionTest,
    ::testing::Values(
        DecisionCase{"takesOver", true, {KeyDown(kXA), KeyUp(kXA)}, {"clipboard first copy"}, {}},
        DecisionCase{"anotherLinkOwnsTheInput",
                     false,
                     {},
                     {},
                     {"key dropped: another link owns the input",
                      "clipboardIn dropped: another link owns the input",
                      "key dropped: another link owns the input"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A link left beside the live one is judged at once; once it introduces itself, its input waits
// again for the decision that introduction asks for.
TEST_F(SessionTakeOverTest, InputWaitsOnlyWhileADecisionIsToCome) {
  link();
  decide(false);
  run();
  peer->sendRecord(MsgType::clipboardIn, Bytes{'e', 'a', 'r', 'l', 'y'});
  run();
  peer->sendRecord(MsgType::clientInfo, jsonData(JsonValue{{"client", "mac"}}));
  peer->sendRecord(MsgType::clipboardIn, Bytes{'l', 'a', 't', 'e'});
  run();
  EXPECT_THAT(asked, ElementsAre("established", "clientInfo"));
  EXPECT_THAT(host.calls(), ElementsAre("wake"));
  decide(true);
  run();
  EXPECT_THAT(host.calls(), ElementsAre("wake", "clipboard late"));
  // The owner's input goes straight on, whatever the owner still decides about.
  peer->sendRecord(MsgType::clientInfo, jsonData(JsonValue{{"client", "mac"}}));
  peer->sendRecord(MsgType::clipboardIn, Bytes{'n', 'o', 'w'});
  run();
  EXPECT_THAT(host.calls(), ElementsAre("wake", "clipboard late", "wake", "clipboard now"));
}

// What waits for the decision is bounded: pointer moves merge and a clipboard write takes the
// place of the one before it, so a peer that only does that is read on (its pings answered); any
// other flood counts as work handed on, and past that bound the peer is not read until the
// decision, after which all of it is applied in order.
TEST_F(SessionTakeOverTest, WhatWaitsForTheDecisionIsBounded) {
  link();
  const std::size_t before = peer->state().records.size();
  const std::size_t moves = 3 * HandOffCount::kMaxRecords;
  for (std::size_t i = 0; i < moves; ++i) {
    const float at = static_cast<float>(i) / static_cast<float>(moves);
    peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(at).f32(1 - at).data());
  }
  peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(0.5f).f32(0.25f).data());
  for (std::size_t i = 0; i < 3 * HandOffCount::kMaxRecords; ++i) {
    const std::string text = "copy " + std::to_string(i);
    peer->sendRecord(MsgType::clipboardIn, Bytes(text.begin(), text.end()));
  }
  peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  run();
  ASSERT_EQ(peer->state().records.size(), before + 1) << "the ping behind them was read";
  EXPECT_EQ(peer->state().records.back().type, byteOf(MsgType::pong));

  // Button presses and releases (keys would go at the key pace, and a flood of them overflow it).
  const std::size_t buttons = 2 * HandOffCount::kMaxRecords;
  for (std::size_t i = 0; i < buttons; ++i) {
    peer->sendRecord(MsgType::mouseButton, ByteWriter().u8(0).u8(i % 2 == 0 ? 1 : 0).u8(1).data());
  }
  peer->sendRecord(MsgType::ping, ByteWriter().u64(8).data());
  run();
  EXPECT_EQ(peer->state().records.size(), before + 1) << "the peer is not read past the bound";

  decide(true);
  run();
  const Monitor main = host.sink().monitors().front();
  const auto posted = host.sink().take();
  ASSERT_EQ(posted.size(), 1 + buttons);
  EXPECT_EQ(posted.front(),
            Motion(static_cast<int>(std::lround(main.x + 0.5 * (main.width - 1))),
                   static_cast<int>(std::lround(main.y + 0.25 * (main.height - 1)))));
  EXPECT_EQ(posted[1], ButtonDown(1));
  EXPECT_EQ(posted.back(), ButtonUp(1));
  const std::string last = "clipboard copy " + std::to_string(3 * HandOffCount::kMaxRecords - 1);
  EXPECT_THAT(host.calls(), ElementsAre(last));
  ASSERT_EQ(peer->state().records.size(), before + 2);
  EXPECT_EQ(peer->state().records.back().type, byteOf(MsgType::pong));
}

// A take-over makes the new link the owner before the former owner's keys are let go: a turn of
// the former owner's input that runs right after the release (here its next key, posted at the
// moment the release is, and run with it) no longer passes the owner's check, so no key of the
// former owner stays down under the new one.
TEST_F(SessionTakeOverTest, NoTurnOfTheFormerOwnerPressesAKeyAfterTheRelease) {
  link();
  constexpr const char* kFormer = "the former owner";
  host.injector()->setOwner(kFormer);
  const auto former = InputBacklog::make(host.injector(), kFormer);
  const auto count = HandOffCount::make([] {});
  constexpr std::uint16_t kMacShift = 56;
  former->post([](InputInjector& input) { input.key(kMacShift, true, 0, false); }, count->take(8),
               1);
  run();
  ASSERT_EQ(host.sink().keysDown().size(), 1u) << "the former owner holds Shift";

  inputQueue->onPost = [&] {
    former->post([](InputInjector& input) { input.key(0, true, 0, false); }, count->take(8), 1);
    other->runUntilIdle();
  };
  decide(true);
  run();
  EXPECT_FALSE(inputQueue->onPost) << "the release was posted";
  EXPECT_THAT(host.sink().keysDown(), IsEmpty());
  EXPECT_EQ(host.injector()->owner(), session->id);
  EXPECT_EQ(count->records(), 0u);
}

// A link that ends while its input waits lets go of it: nothing is applied, also after a late
// decision.
TEST_F(SessionTakeOverTest, InputThatWaitsGoesWithTheLink) {
  link({keyRecord(true), clipboardRecord("never")});
  peer->close();
  run();
  ASSERT_EQ(session->phase(), Session::Phase::closed);
  decide(true);
  run();
  EXPECT_THAT(host.sink().take(), IsEmpty());
  EXPECT_THAT(host.calls(), IsEmpty());
}

// A clipboard request with the paste flag types into the front window, as input does: sent right
// behind the proof, it waits for the same decision (and a later clipboard request behind it), and
// reaches the file centre only then, which asks whether the link owns the input before it pastes.
class PasteDecisionTest : public SessionTakeOverTest, public ::testing::WithParamInterface<bool> {
 protected:
  RecordingFileReceiver files{other};
};

TEST_P(PasteDecisionTest, APasteRequestWaitsForTheDecisionAsInputDoes) {
  const bool takesOver = GetParam();
  host.fileReceiver = &files;
  const std::uint8_t clipboardSet = fileOpByte(FileOpDirection::clientToHost, 9);
  link({{clipboardSet, Bytes{1, 'p'}}, {clipboardSet, Bytes{0, 's'}}});
  EXPECT_THAT(files.records(), IsEmpty());

  decide(takesOver);
  run();
  const auto records = files.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].payload, (Bytes{1, 'p'}));
  EXPECT_EQ(records[1].payload, (Bytes{0, 's'}));
  EXPECT_EQ(files.lastLink->fileLinkDrivesInput(), takesOver);
}

INSTANTIATE_TEST_SUITE_P(Decisions, PasteDecisionTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "takesOver" : "anotherLinkOwnsTheInput");
});

// A link that loses the input (another takes it over, or it ends) has nothing more applied, the
// moment it loses it: its texts that wait are never typed, and the key it holds is let go of.
class LosingTheInputTest : public SessionTakeOverTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(LosingTheInputTest, NothingWaitingIsTypedAndHeldKeysAreLetGo) {
  const bool takeOver = GetParam();
  link();
  decide(true);
  run();
  host.sink().take();
  peer->sendRecord(MsgType::key, keyRecord(true).second);
  run();
  ASSERT_THAT(host.sink().take(), ElementsAre(KeyDown(kXA)));
  for (int i = 0; i < 3; ++i) peer->sendRecord(MsgType::text, Bytes(500, 'b'));
  queue->runUntilIdle();
  // The texts wait for the injector's queue when the link loses the input.
  if (takeOver) {
    // As another link's claim does: the release on the input queue, then the new owner.
    other->async([injector = host.injector()] { injector->releaseAll(); });
    host.injector()->setOwner("another session");
  } else {
    session->close("the peer went");
    queue->runUntilIdle();
  }
  run();
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyUp(kXA)));
}

INSTANTIATE_TEST_SUITE_P(Losses, LosingTheInputTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "anotherLinkTakesOver" : "theLinkCloses");
});

}  // namespace
}  // namespace tessaranth::test
