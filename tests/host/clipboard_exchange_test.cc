#include "host/clipboard_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/serial_queue.h"
#include "platform/png_encoder.h"
#include "session/hand_off_count.h"
#include "session/memory_pasteboard.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"

namespace tessaranth::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kXControlL = 37;
constexpr int kXV = 55;
constexpr int kXReturn = 36;

Bytes png(int side) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4, 0x5a);
  return *encodePng(side, side, rgba);
}

struct Sent {
  MsgType type;
  Bytes payload;
  bool operator==(const Sent&) const = default;
};
void PrintTo(const Sent& sent, std::ostream* os) {
  *os << msgTypeName(sent.type) << "(" << sent.payload.size() << " bytes)";
}
Sent textOut(const std::string& text) { return {MsgType::clipboardOut, bytesOf(text)}; }

// A key event with the virtual time at which it left.
struct TimedKey {
  SinkEvent event;
  Duration at;
  bool operator==(const TimedKey&) const = default;
};
void PrintTo(const TimedKey& key, std::ostream* os) {
  PrintTo(key.event, os);
  *os << " at " << toSeconds(key.at) << " s";
}

// Records the injector's key events with the clock's time.
class TimedSink final : public EventSink {
 public:
  TimedSink(ManualClock& clock, const MonoTime& origin, std::vector<TimedKey>& keys)
      : clock_(clock), origin_(origin), keys_(keys) {}
  void motion(int x, int y) override { inner_.motion(x, y); }
  void button(std::uint8_t button, bool down) override { inner_.button(button, down); }
  void key(XKeycode keycode, bool down) override {
    keys_.push_back({down ? KeyDown(keycode) : KeyUp(keycode), clock_.now() - origin_});
  }
  std::optional<KeyStroke> strokeFor(char32_t c) override { return inner_.strokeFor(c); }
  void restoreSpareKeys() override {}
  std::optional<PointerLocation> pointer() override { return inner_.pointer(); }
  std::vector<Monitor> monitors() override { return inner_.monitors(); }
  void stopAndRelease(const std::vector<XKeycode>&, Duration) override {}

 private:
  ManualClock& clock_;
  const MonoTime& origin_;
  std::vector<TimedKey>& keys_;
  RecordingEventSink inner_;
};

// The memory clipboard with hooks for what happens while a read waits for another application's
// content, and for whether the system makes our writes the clipboard's content.
class TestPasteboard final : public Pasteboard {
 public:
  using Pasteboard::data;
  using Pasteboard::string;
  std::vector<std::string> types() override { return inner_.types(); }
  Bounded<std::string> string(std::size_t maxBytes) override {
    duringRead(ClipboardContent::kTextType);
    return inner_.string(maxBytes);
  }
  Bounded<Bytes> data(const std::string& type, std::size_t maxBytes) override {
    duringRead(type);
    return inner_.data(type, maxBytes);
  }
  void clearContents() override { inner_.clearContents(); }
  void setData(const std::string& type, Bytes data) override {
    writes.push_back(type == ClipboardContent::kTextType ? std::string(data.begin(), data.end())
                                                         : type);
    inner_.setData(type, std::move(data));
  }
  std::int64_t changeCount() override { return inner_.changeCount(); }
  bool confirmWrite() override { return confirms; }
  void setString(const std::string& text) { inner_.setString(text); }

  // Set before the exchange reads.
  std::function<void(const std::string& type)> duringRead = [](const std::string&) {};
  std::atomic<bool> confirms{true};
  // Each write: its text, or the type of other data.
  std::vector<std::string> writes;

 private:
  MemoryPasteboard inner_;
};

std::vector<TimedKey> controlV(double at) {
  auto t = seconds(at);
  return {{KeyDown(kXControlL), t}, {KeyDown(kXV), t}, {KeyUp(kXV), t}, {KeyUp(kXControlL), t}};
}
std::vector<TimedKey> returnKey(double at) {
  return {{KeyDown(kXReturn), seconds(at)}, {KeyUp(kXReturn), seconds(at)}};
}
std::vector<TimedKey> concat(std::vector<TimedKey> a, const std::vector<TimedKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ClipboardExchangeTest : public ::testing::Test {
 protected:
  explicit ClipboardExchangeTest(bool inputDisabled = false) {
    injector = InputInjector::make(inputQueue, std::make_unique<TimedSink>(*clock, origin, keys));
    injector->setOwner(std::string(kPeer));
    exchange = ClipboardExchange::make(
        *main, clipboardQueue, pasteboard, injector,
        {.livePeer = [this] { return live; },
         .sendToLive =
             [this](MsgType type, Bytes payload, ClipboardExchange::Settled reached) {
               sent.push_back({type, payload});
               settles.push_back(std::move(reached));
             },
         .inputDisabled = inputDisabled});
  }

  // The queues share the clock: run each at every deadline on the way.
  void drain() {
    while (main->runUntilIdle() + clipboardQueue->runUntilIdle() + inputQueue->runUntilIdle() > 0) {
    }
  }
  void advance(double s) {
    auto target = clock->now() + seconds(s);
    drain();
    while (clock->fireNext(target)) drain();
    clock->advanceTo(target);
    drain();
  }
  // A paste of the session that owns the input.
  void paste(std::string text, bool thenReturn) {
    exchange->paste(std::move(text), thenReturn, {std::string(kPeer), {}});
  }
  std::vector<Sent> poll() {
    sent.clear();
    exchange->pollClipboard();
    drain();
    return std::move(sent);
  }
  void copyText(const std::string& text) {
    pasteboard->clearContents();
    pasteboard->setString(text);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "tessaranth.main");
  std::shared_ptr<ManualQueue> inputQueue = std::make_shared<ManualQueue>(clock, "input");
  std::shared_ptr<ManualQueue> clipboardQueue =
      std::make_shared<ManualQueue>(clock, "tessaranth.clipboard");
  std::shared_ptr<TestPasteboard> pasteboard = std::make_shared<TestPasteboard>();
  // Key times count from here.
  MonoTime origin = clock->now();
  std::vector<TimedKey> keys;
  std::vector<Sent> sent;
  // How each record sent is told whether it reached the peer, in the order sent.
  std::vector<ClipboardExchange::Settled> settles;
  std::optional<ClipboardExchange::LivePeer> live =
      ClipboardExchange::LivePeer{.takesImages = false};
  static constexpr std::string_view kPeer = "peer";
  std::shared_ptr<InputInjector> injector;
  std::shared_ptr<ClipboardExchange> exchange;
};

TEST_F(ClipboardExchangeTest, PollSendsEachNewCopyOnceByTheContentRules) {
  const Bytes image = png(8);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> entries;
    bool takesImages;
    std::vector<Sent> expected;
  };
  const std::string longest(ClipboardExchange::kMaxTextOut - 1, 'x');
  const Case cases[] = {
      {"text", {{ClipboardContent::kTextType, bytesOf("hello")}}, false, {textOut("hello")}},
      {"text and an image: only the text",
       {{ClipboardContent::kTextType, bytesOf("both")}, {"image/png", image}},
       true,
       {textOut("both")}},
      {"an image to a peer that takes images",
       {{"image/png", image}},
       true,
       {{MsgType::clipboardImageOut, image}}},
      {"an image to a phone that does not", {{"image/png", image}}, false, {}},
      {"empty text counts as none",
       {{ClipboardContent::kTextType, {}}, {"image/png", image}},
       true,
       {{MsgType::clipboardImageOut, image}}},
      {"text just under the limit",
       {{ClipboardContent::kTextType, bytesOf(longest)}},
       false,
       {textOut(longest)}},
      {"text at the limit: nothing, not even the image",
       {{ClipboardContent::kTextType, Bytes(ClipboardExchange::kMaxTextOut, 'x')},
        {"image/png", image}},
       true,
       {}},
      {"text that is not UTF-8 beside an image: the image",
       {{ClipboardContent::kTextType, bytesOf("\xFF\xFE bad")}, {"image/png", image}},
       true,
       {{MsgType::clipboardImageOut, image}}},
      {"text that is not UTF-8 alone: nothing",
       {{ClipboardContent::kTextType, bytesOf("\xC0\xAF")}},
       true,
       {}},
      {"text cut inside a character: nothing",
       {{ClipboardContent::kTextType, bytesOf("abc\xE2\x82")}},
       false,
       {}},
      {"bytes at the text limit that are not text: the image",
       {{ClipboardContent::kTextType, Bytes(ClipboardExchange::kMaxTextOut, 0xFF)},
        {"image/png", image}},
       true,
       {{MsgType::clipboardImageOut, image}}},
      {"concealed text stays here",
       {{ClipboardContent::kTextType, bytesOf("pw")}, {ClipboardContent::kConcealedType, {}}},
       true,
       {}},
      {"transient text stays here",
       {{ClipboardContent::kTextType, bytesOf("pw")}, {ClipboardContent::kTransientType, {}}},
       true,
       {}},
      {"a password manager's secret image stays here",
       {{"image/png", image}, {ClipboardContent::kPasswordHintType, bytesOf("secret")}},
       true,
       {}},
      {"a PNG above 16 MiB is not sent",
       {{"image/png", Bytes(ClipboardContent::kMaxPNG + 1, 1)}},
       true,
       {}},
      {"text under image/png is not sent as a picture",
       {{"image/png", bytesOf("not a picture, just text")}},
       true,
       {}},
      {"a PNG's signature before bytes of no picture",
       {{"image/png", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}}},
       true,
       {}},
      {"a TIFF target holding no TIFF", {{"image/tiff", bytesOf("II*\0 and then")}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live = ClipboardExchange::LivePeer{.takesImages = c.takesImages};
    pasteboard->clearContents();
    for (const auto& [type, data] : c.entries) pasteboard->setData(type, data);
    EXPECT_EQ(poll(), c.expected);
    EXPECT_EQ(exchange->clipboardChangeCount(), pasteboard->changeCount());
    EXPECT_THAT(poll(), IsEmpty()) << "the same copy again";
  }
}

TEST_F(ClipboardExchangeTest, ACopyMadeWithoutALiveLinkGoesToTheNextLiveLink) {
  live.reset();
  copyText("while alone");
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_NE(exchange->clipboardChangeCount(), pasteboard->changeCount()) << "not recorded";
  live = ClipboardExchange::LivePeer{};
  EXPECT_THAT(poll(), ElementsAre(textOut("while alone")));

  // The controller's take-over, which starts a new link with later copies only.
  copyText("before the take-over");
  exchange->linkTookOver();
  EXPECT_THAT(poll(), IsEmpty());
  copyText("after");
  EXPECT_THAT(poll(), ElementsAre(textOut("after")));
}

// A copy whose link dropped before the peer had it goes again once the same device's next link
// has introduced itself, and only then; a newer copy, here or of the peer's, or a copy that got
// there, goes nowhere again; another device's link gets only its own copies.
TEST_F(ClipboardExchangeTest, ACopyCutByItsLinksDropGoesAgainOnTheDevicesNextLink) {
  const struct Case {
    const char* what;
    std::optional<bool> reached;  // how the first link's send settled, if it did
    std::string nextDevice;
    std::string nextLink;
    std::function<void()> meanwhile;
    std::vector<Sent> afterIntroduction;
    std::vector<Sent> nextPoll;
  } cases[] = {
      {"cut, and the device links again", false, "d", "2", {}, {textOut("mine")}, {}},
      {"cut, and the drop heard after the next link",
       std::nullopt,
       "d",
       "2",
       {},
       {textOut("mine")},
       {}},
      {"it got there", true, "d", "2", {}, {}, {}},
      {"cut, introduced again on the same link", false, "d", "1", {}, {}, {}},
      {"cut, another device takes over", false, "e", "2", {}, {}, {}},
      {"cut, and a newer copy made here meanwhile",
       false,
       "d",
       "2",
       [this] { copyText("newer"); },
       {},
       {textOut("newer")}},
      {"cut, and the peer's copy landed meanwhile",
       false,
       "d",
       "2",
       [this] {
         exchange->setClipboard("the peer's");
         drain();
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settles.clear();
    live = ClipboardExchange::LivePeer{false, "d", "1"};
    exchange->linkTookOver();
    copyText("mine");
    ASSERT_THAT(poll(), ElementsAre(textOut("mine")));
    ASSERT_EQ(settles.size(), 1u);
    if (c.reached) {
      settles[0](*c.reached);
      drain();
    }
    if (c.meanwhile) c.meanwhile();
    live = ClipboardExchange::LivePeer{false, c.nextDevice, c.nextLink};
    if (c.nextLink != "1") exchange->linkTookOver();
    sent.clear();
    drain();
    EXPECT_THAT(sent, IsEmpty()) << "nothing before the introduction";
    exchange->liveIntroduced();
    drain();
    EXPECT_THAT(sent, ElementsAreArray(c.afterIntroduction));
    // Once only, whatever the link says of itself later; a late word of the old link changes
    // nothing.
    sent.clear();
    if (!c.reached) settles[0](false);
    exchange->liveIntroduced();
    drain();
    EXPECT_THAT(sent, IsEmpty());
    EXPECT_THAT(poll(), ElementsAreArray(c.nextPoll));
    // A copy that went again and got there stays settled.
    if (!c.afterIntroduction.empty()) {
      ASSERT_EQ(settles.size(), 2u);
      settles[1](true);
      drain();
      sent.clear();
      live = ClipboardExchange::LivePeer{false, "d", "3"};
      exchange->linkTookOver();
      exchange->liveIntroduced();
      drain();
      EXPECT_THAT(sent, IsEmpty());
    }
  }
}

TEST_F(ClipboardExchangeTest, WhatThePeerCopiedLandsHereAndNeverTravelsBack) {
  exchange->setClipboard("from the peer");
  EXPECT_EQ(pasteboard->string(), std::nullopt) << "applied on the main queue, not the caller's";
  drain();
  EXPECT_EQ(pasteboard->string(), "from the peer");
  EXPECT_THAT(pasteboard->types(), ElementsAre(ClipboardContent::kTextType));
  EXPECT_EQ(exchange->ignoreClipboardChange(), pasteboard->changeCount());
  EXPECT_THAT(poll(), IsEmpty());

  const Bytes image = png(4);
  live = ClipboardExchange::LivePeer{.takesImages = true};
  exchange->setClipboardImage(image);
  drain();
  EXPECT_EQ(pasteboard->data("image/png"), image);
  EXPECT_THAT(poll(), IsEmpty());

  // A refused image changes nothing: the user's copy still goes out.
  copyText("the user's");
  auto before = pasteboard->changeCount();
  for (const Bytes& refused : {Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, bytesOf("jpeg"),
                               Bytes(ClipboardContent::kMaxPNG + 1, 0)}) {
    exchange->setClipboardImage(refused);
    drain();
  }
  EXPECT_EQ(pasteboard->changeCount(), before);
  EXPECT_THAT(poll(), ElementsAre(textOut("the user's")));

  // The main window copying the pairing link.
  copyText("tessaranth://pair?v=1");
  exchange->ignoreCurrentChange();
  EXPECT_THAT(poll(), IsEmpty());
}

TEST_F(ClipboardExchangeTest, PastingPutsTheUsersClipboardBackAfterwards) {
  const Bytes image = png(4);
  struct Step {
    double at;  // seconds from the first paste
    enum Kind { paste, pasteWithReturn, userCopies } kind;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<TimedKey> keys;
    double restoredAt;   // when the clipboard is back (or stays changed)
    bool userCopyStays;  // the user's copy wins over the snapshot
  };
  const Case cases[] = {
      {"one paste", {{0, Step::paste}}, controlV(0), 1.2, false},
      {"with Return 0.18 s after Control+V",
       {{0, Step::pasteWithReturn}},
       concat(controlV(0), returnKey(0.18)),
       1.2,
       false},
      {"two pastes 0.5 s apart: back 1.2 s after the second, as before the first",
       {{0, Step::paste}, {0.5, Step::paste}},
       concat(controlV(0), controlV(0.5)),
       1.7,
       false},
      {"the user copies meanwhile: that copy stays",
       {{0, Step::paste}, {0.6, Step::userCopies}},
       controlV(0),
       1.2,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clear();
    origin = clock->now();
    live = ClipboardExchange::LivePeer{.takesImages = true};
    pasteboard->clearContents();
    pasteboard->setString("user text");
    pasteboard->setData("image/png", image);
    poll();  // the user's clipboard already went out
    auto original = pasteboard->types();

    double now = 0;
    for (const auto& step : c.steps) {
      advance(step.at - now);
      now = step.at;
      if (step.kind == Step::userCopies) {
        copyText("newer copy");
      } else {
        paste("pasted " + std::to_string(step.at), step.kind == Step::pasteWithReturn);
        drain();
        EXPECT_EQ(pasteboard->string(), "pasted " + std::to_string(step.at));
        EXPECT_THAT(poll(), IsEmpty()) << "the pasted text is ours";
      }
    }
    advance(c.restoredAt - now - 0.01);
    EXPECT_TRUE(exchange->restorePending());
    EXPECT_NE(pasteboard->string(), "user text");
    advance(0.01);
    EXPECT_FALSE(exchange->restorePending());
    EXPECT_EQ(keys, c.keys);
    if (c.userCopyStays) {
      EXPECT_EQ(pasteboard->string(), "newer copy");
      EXPECT_THAT(poll(), ElementsAre(textOut("newer copy")));
    } else {
      EXPECT_EQ(pasteboard->types(), original);
      EXPECT_EQ(pasteboard->string(), "user text");
      EXPECT_EQ(pasteboard->data("image/png"), image);
      EXPECT_THAT(poll(), IsEmpty()) << "the restored clipboard is not sent again";
    }
    advance(5);
    EXPECT_EQ(keys, c.keys);
  }
}

// A paste counts against its session's input bound (its hand-off token) until Control+V has gone
// to the injector's queue, however long main and the clipboard queue take to come to it; a paste
// whose link no longer owns the input by then (another link took over, or the link closed) is
// not typed, and a clipboard it already wrote is put back as after any paste.
TEST_F(ClipboardExchangeTest, APasteCountsUntilDoneAndIsNotTypedOnceItsLinkLostTheInput) {
  struct Case {
    const char* name;
    // What happens to the input, and when: before main comes to the paste, or while its text
    // goes onto the clipboard.
    enum class Loss { none, takenOver, closed } loss;
    bool whileWriting;
    bool typed;
    const char* clipboardMeanwhile;  // after main and the clipboard queue have run
  };
  const Case cases[] = {
      {"the link still owns the input", Case::Loss::none, false, true, "pasted"},
      {"another link took over before main came to it", Case::Loss::takenOver, false, false,
       "the user's"},
      {"the link closed before main came to it", Case::Loss::closed, false, false, "the user's"},
      {"another link took over while its text went onto the clipboard", Case::Loss::takenOver, true,
       false, "pasted"},
      {"the link closed while its text went onto the clipboard", Case::Loss::closed, true, false,
       "pasted"},
  };
  auto count = HandOffCount::make([] {}, HandOffCount::kInputBounds);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    injector->setOwner(std::string(kPeer));
    keys.clear();
    origin = clock->now();
    copyText("the user's");
    exchange->paste("pasted", false, {std::string(kPeer), count->take(6)});
    const auto lose = [&] {
      if (c.loss == Case::Loss::takenOver) injector->setOwner("another");
      if (c.loss == Case::Loss::closed) injector->clearOwnerIf(kPeer);
    };
    if (!c.whileWriting) lose();
    EXPECT_EQ(count->records(), 1u) << "sent to main";
    const auto lines = loggedLines(
        [&] {
          main->runUntilIdle();
          if (c.whileWriting) {
            EXPECT_EQ(count->records(), 1u) << "on the clipboard queue";
            lose();
          }
          drain();
        },
        "host: a paste");
    EXPECT_EQ(count->records(), 0u);
    EXPECT_EQ(count->bytes(), 0u);
    EXPECT_EQ(pasteboard->string(), c.clipboardMeanwhile);
    if (c.typed) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre("host: a paste of session peer dropped: its link no longer "
                                     "owns the input"));
    }
    advance(2);
    EXPECT_EQ(keys, c.typed ? controlV(0) : std::vector<TimedKey>{});
    EXPECT_EQ(pasteboard->string(), "the user's") << "put back";
    EXPECT_FALSE(exchange->restorePending());
  }
}

// Each key a paste presses is checked against the owner when it is pressed, not only when the
// paste starts: a link that loses the input while Control+V waits its turn on the injector's
// queue presses nothing, and one that loses it in the pause before Return presses no Return.
TEST_F(ClipboardExchangeTest, APasteKeyIsPressedOnlyWhileItsLinkOwnsTheInput) {
  struct Case {
    const char* name;
    bool controlVFirst;  // the input queue ran Control+V before the link lost the input
    std::vector<TimedKey> typed;
  };
  const Case cases[] = {
      {"lost while Control+V waits for the input queue", false, {}},
      {"lost before Return", true, controlV(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    injector->setOwner(std::string(kPeer));
    keys.clear();
    origin = clock->now();
    copyText("the user's");
    paste("pasted", true);
    while (main->runUntilIdle() + clipboardQueue->runUntilIdle() > 0) {
    }
    ASSERT_GT(inputQueue->pending(), 0u) << "Control+V waits on the input queue";
    if (c.controlVFirst) inputQueue->runUntilIdle();
    const auto lines = loggedLines(
        [&] {
          injector->setOwner("another");
          advance(2);
        },
        "host: a paste");
    EXPECT_EQ(keys, c.typed);
    EXPECT_THAT(lines, ElementsAre("host: a paste of session peer dropped: its link no longer "
                                   "owns the input"));
    EXPECT_EQ(pasteboard->string(), "the user's") << "put back";
  }
}

TEST_F(ClipboardExchangeTest, AnEmptyClipboardIsRestoredEmpty) {
  pasteboard->clearContents();
  paste("x", false);
  drain();
  advance(1.2);
  EXPECT_THAT(pasteboard->types(), IsEmpty());
}

TEST_F(ClipboardExchangeTest, ThePhonesRequestLeavesItsTextAndPastesLater) {
  copyText("the user's");
  exchange->clipboardFromPhone("shared", false);
  drain();
  EXPECT_EQ(pasteboard->string(), "shared");
  advance(2);
  EXPECT_THAT(keys, IsEmpty());

  exchange->clipboardFromPhone("shared and pasted", true);
  advance(0.11);
  EXPECT_THAT(keys, IsEmpty());
  advance(2);
  EXPECT_EQ(keys, controlV(2.12));
  EXPECT_EQ(pasteboard->string(), "shared and pasted") << "nothing is restored";
  EXPECT_THAT(poll(), IsEmpty());
}

// The peer's writes go to the clipboard one at a time: while one is under way, one waits, and a
// later write takes its place, whichever way it came (a copy, a picture, the phone's request).
// Writes sent back to back then hold two of them here at most, and the clipboard ends with the
// last.
TEST_F(ClipboardExchangeTest, AWriteThatHasNotStartedGivesWayToALaterOne) {
  const Bytes image = png(4);
  live = ClipboardExchange::LivePeer{.takesImages = true};
  exchange->setClipboard("first");
  main->runUntilIdle();
  EXPECT_EQ(clipboardQueue->pending(), 1u);
  exchange->setClipboard("second");
  exchange->setClipboardImage(image);
  exchange->clipboardFromPhone("third", false);
  exchange->setClipboard("fourth");
  main->runUntilIdle();
  EXPECT_EQ(clipboardQueue->pending(), 1u) << "the next write waits for the one under way";
  drain();
  EXPECT_THAT(pasteboard->writes, ElementsAre("first", "fourth"));

  // A phone's paste that waited and was not overtaken still pastes.
  pasteboard->writes.clear();
  exchange->setClipboard("fifth");
  main->runUntilIdle();
  exchange->setClipboardImage(image);
  exchange->clipboardFromPhone("pasted", true);
  advance(1);
  EXPECT_THAT(pasteboard->writes, ElementsAre("fifth", "pasted"));
  EXPECT_EQ(keys, controlV(0.12));
  EXPECT_THAT(poll(), IsEmpty());
}

// The peer's writes are under way from the call that hands one on (the session's queue) until the
// last has landed, or was refused or superseded: a paste chord of the peer's waits for them.
TEST_F(ClipboardExchangeTest, ThePeersWritesAreUnderWayUntilTheLastHasLanded) {
  const std::shared_ptr<ClipboardWrites> writes = exchange->writes();
  live = ClipboardExchange::LivePeer{.takesImages = true};
  EXPECT_FALSE(writes->underWay());
  exchange->setClipboardImage(png(4));
  EXPECT_TRUE(writes->underWay()) << "from the session's call on, before main has it";
  main->runUntilIdle();
  exchange->setClipboard("second");
  exchange->setClipboard("third");
  main->runUntilIdle();
  clipboardQueue->runUntilIdle();
  main->runUntilIdle();
  EXPECT_TRUE(writes->underWay()) << "the picture has landed; the last write has not";
  drain();
  EXPECT_THAT(pasteboard->writes, Not(Contains("second")));
  EXPECT_EQ(pasteboard->writes.back(), "third");
  EXPECT_FALSE(writes->underWay());

  exchange->setClipboardImage(bytesOf("jpeg"));
  EXPECT_TRUE(writes->underWay());
  drain();
  EXPECT_FALSE(writes->underWay()) << "a refused picture ends its write too";
}

TEST_F(ClipboardExchangeTest, AReadOvertakenByATakeOverOrOurOwnWriteSendsNothing) {
  struct Case {
    const char* name;
    bool readFirst;  // the read done on the clipboard queue, its answer not yet on main
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"a take-over before the read", false, [&] { exchange->linkTookOver(); }},
      {"a take-over after the read", true, [&] { exchange->linkTookOver(); }},
      {"the pairing link copied after the read", true,
       [&] {
         copyText("tessaranth://pair?v=1");
         exchange->ignoreCurrentChange();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    copyText(std::string("the user's copy, ") + c.name);
    sent.clear();
    exchange->pollClipboard();
    if (c.readFirst) clipboardQueue->runUntilIdle();
    c.meanwhile();
    drain();
    EXPECT_THAT(sent, IsEmpty());
    EXPECT_THAT(poll(), IsEmpty()) << "not sent later either";
    copyText("later");
    EXPECT_THAT(poll(), ElementsAre(textOut("later")));
  }
}

TEST_F(ClipboardExchangeTest, ACopyMadeWhileReadingWaitsForTheNextPoll) {
  live = ClipboardExchange::LivePeer{.takesImages = true};
  pasteboard->setData("image/png", png(4));
  // Another copy lands while the picture is on its way: the picture belongs to a copy that is
  // gone, and the newer one's privacy was never checked.
  bool copied = false;
  pasteboard->duringRead = [&](const std::string& type) {
    if (type != "image/png" || copied) return;
    copied = true;
    pasteboard->setData(ClipboardContent::kConcealedType, {});
  };
  EXPECT_THAT(poll(), IsEmpty());
  EXPECT_THAT(poll(), IsEmpty()) << "the newer copy is private";
}

TEST_F(ClipboardExchangeTest, KeysArePressedOnlyOnceTheClipboardIsOurs) {
  struct Case {
    const char* name;
    bool fromPhone;
    bool confirms;
    std::vector<TimedKey> keys;
  };
  const Case cases[] = {
      {"the peer's paste", false, true, controlV(0)},
      {"the peer's paste, the clipboard never ours", false, false, {}},
      {"the phone's paste", true, true, controlV(0.12)},
      {"the phone's paste, the clipboard never ours", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys.clear();
    origin = clock->now();
    copyText("the user's");
    pasteboard->confirms = c.confirms;
    auto lines = loggedLines(
        [&] {
          if (c.fromPhone) {
            exchange->clipboardFromPhone("pasted", true);
          } else {
            paste("pasted", false);
          }
          advance(0.5);
        },
        "host: the clipboard");
    EXPECT_EQ(keys, c.keys);
    if (c.confirms) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre("host: the clipboard did not become ours in time; "
                                     "nothing pasted"));
    }
    advance(1);
    // The user's clipboard comes back after the peer's paste whether or not it was pasted.
    EXPECT_EQ(pasteboard->string(), c.fromPhone ? "pasted" : "the user's");
    EXPECT_FALSE(exchange->restorePending());
  }
}

// Another application's big picture, on its way for as long as the test holds it.
class HeldRead {
 public:
  // On the reading thread: waits until released, or `bound` at most (so a read on the test's
  // own thread ends too).
  void hold(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    reader_ = std::this_thread::get_id();
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, bound, [&] { return released_; });
    done_ = true;
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }
  bool stillHeld() {
    std::lock_guard lock(mutex_);
    return entered_ && !done_;
  }
  std::thread::id reader() {
    std::lock_guard lock(mutex_);
    return reader_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool done_ = false;
  std::thread::id reader_;
};

TEST(ClipboardExchangeQueueTest, APictureIsReadOffTheMainQueueWhichGoesOnMeanwhile) {
  auto main = std::make_shared<ManualQueue>();
  auto clipboardQueue = SerialQueue::make("tessaranth.clipboard", Clock::system(),
                                          SerialQueue::Threading::dedicatedThread);
  auto pasteboard = std::make_shared<TestPasteboard>();
  HeldRead held;
  pasteboard->duringRead = [&](const std::string& type) {
    if (type == "image/png") held.hold(std::chrono::seconds(3));
  };
  std::vector<Sent> sent;
  auto exchange = ClipboardExchange::make(
      *main, clipboardQueue, pasteboard,
      InputInjector::make(main, std::make_unique<RecordingEventSink>()),
      {.livePeer = [] { return ClipboardExchange::LivePeer{.takesImages = true}; },
       .sendToLive =
           [&](MsgType type, Bytes payload, ClipboardExchange::Settled) {
             sent.push_back({type, payload});
           }});
  const Bytes image = png(16);
  pasteboard->setData("image/png", image);

  exchange->pollClipboard();
  ASSERT_TRUE(held.waitEntered());
  EXPECT_NE(held.reader(), std::this_thread::get_id()) << "the picture was read on main";
  // Main's other work (a new device's hello) runs while the picture is still on its way.
  bool ran = false;
  main->async([&] { ran = true; });
  main->runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(held.stillHeld());
  EXPECT_THAT(sent, IsEmpty());

  held.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sent.empty() && std::chrono::steady_clock::now() < until) {
    clipboardQueue->sync([] {});
    main->runUntilIdle();
  }
  EXPECT_THAT(sent, ElementsAre(Sent{MsgType::clipboardImageOut, image}));
}

class ClipboardExchangeNoInputTest : public ClipboardExchangeTest {
 protected:
  ClipboardExchangeNoInputTest() : ClipboardExchangeTest(true) {}
};

TEST_F(ClipboardExchangeNoInputTest, ThePeersClipboardIsLoggedNotApplied) {
  copyText("the user's");
  auto before = pasteboard->changeCount();
  exchange->setClipboard("text");
  exchange->setClipboardImage(png(4));
  exchange->clipboardFromPhone("shared", true);
  advance(2);
  EXPECT_EQ(pasteboard->changeCount(), before);
  EXPECT_THAT(keys, IsEmpty());

  // Pasting itself does not look at the setting.
  paste("pasted", false);
  advance(0);
  EXPECT_EQ(keys, controlV(2));
}

TEST_F(ClipboardExchangeTest, WorkLeftAfterTheExchangeIsGoneDoesNothing) {
  copyText("the user's");
  paste("pasted", false);
  exchange->setClipboard("late");
  exchange.reset();
  advance(2);
  EXPECT_EQ(pasteboard->string(), "the user's");
  EXPECT_THAT(keys, IsEmpty());
}

}  // namespace
}  // namespace tessaranth::test
