/*
 * Follows a peer's input from raw payload bytes to its effect: parsing gives a typed message, and
 * applying that message ends in key events, calls to the host or a status answer. The parsing and
 * gate tests need no shared state. The others use a fixture whose fake host and recording sink
 * keep what reached them, so a test compares records instead of asking an X server. Time moves by
 * hand on two queues: the lock check and the typing wait on the input queue, the unlock's answer
 * on the session queue, so a test drives them in that order.
 */
#include "session/input_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "session/input_backlog.h"
#include "session/input_injector.h"
#include "support/fake_host.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// X keycodes as the sink records them: typing "a" is expected as 38 down, then 38 up.
constexpr int kXA = 38, kXB = 56, kXTab = 23, kXReturn = 36, kXShiftL = 50;

// Takes ints so that a run-time value such as a key's state can stand in the braces without a
// narrowing error; the cast keeps the low eight bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(InputMessagesParseTest, ShortPayloadsThrowTruncated) {
  struct Case {
    MsgType type;
    // The smallest payload that parses. It must be at least 1, because the test builds one of
    // `needed - 1` bytes and an unsigned 0 would wrap.
    std::size_t needed;
  };
  const Case cases[] = {{MsgType::mouseAbs, 8}, {MsgType::mouseRel, 8}, {MsgType::mouseButton, 3},
                        {MsgType::scroll, 10},  {MsgType::key, 7},      {MsgType::gesture, 6},
                        {MsgType::action, 1},   {MsgType::paste, 1}};
  for (const auto& c : cases) {
    // For mouseAbs this is 7 zero bytes, which must throw; the two appended bytes make 9, one more
    // than its fields take. For action and paste it is an empty payload.
    Bytes payload(c.needed - 1, 0);
    EXPECT_THROW(parseInputMessage(c.type, payload), WireError) << static_cast<int>(c.type);
    payload.push_back(0);
    payload.push_back(9);  // bytes after the fields are ignored
    EXPECT_NO_THROW(parseInputMessage(c.type, payload)) << static_cast<int>(c.type);
  }
  // These types have no fixed fields, so an empty payload is a valid message and not a truncated
  // one.
  for (auto type : {MsgType::text, MsgType::clipboardIn, MsgType::unlock, MsgType::release,
                    MsgType::clipboardImageIn}) {
    EXPECT_NO_THROW(parseInputMessage(type, {}));
  }
}

TEST(InputMessagesParseTest, FieldsAndKeyStates) {
  // Two bytes of key code, one of state, four of flags, high byte first: 0, 0x24 is code 0x24, and
  // 0, 0x10, 0, 0 is 0x10 << 16 = 0x100000. State 2 is a press that repeats, state 3 a press that
  // does not.
  auto key = [](int state) {
    return std::get<input::Key>(
        parseInputMessage(MsgType::key, bytes({0, 0x24, state, 0, 0x10, 0, 0})));
  };
  EXPECT_TRUE(key(2).down);
  EXPECT_TRUE(key(2).repeating);
  EXPECT_TRUE(key(3).down);
  EXPECT_FALSE(key(3).repeating);
  EXPECT_FALSE(key(0).down);
  EXPECT_EQ(key(1).code, 0x24);
  EXPECT_EQ(key(1).flags, 0x100000u);
  auto button =
      std::get<input::MouseButton>(parseInputMessage(MsgType::mouseButton, bytes({1, 2, 3})));
  EXPECT_EQ(button.button, 1);
  EXPECT_TRUE(button.down);
  EXPECT_EQ(button.clickCount, 3);
  // Big-endian IEEE floats: 0x3f000000 is 0.5 and 0x3e800000 is 0.25. Both are exact in binary, so
  // comparing with EXPECT_EQ is sound.
  auto abs = std::get<input::MouseAbs>(
      parseInputMessage(MsgType::mouseAbs, bytes({0x3f, 0, 0, 0, 0x3e, 0x80, 0, 0})));
  EXPECT_EQ(abs.x, 0.5f);
  EXPECT_EQ(abs.y, 0.25f);
  // An action number outside the known ones still parses; the message just carries no action. Here
  // 0 and 39 give none, while 38 is redo.
  EXPECT_FALSE(std::get<input::Action>(parseInputMessage(MsgType::action, bytes({0}))).action);
  EXPECT_FALSE(std::get<input::Action>(parseInputMessage(MsgType::action, bytes({39}))).action);
  EXPECT_EQ(std::get<input::Action>(parseInputMessage(MsgType::action, bytes({38}))).action,
            InputAction::redo);
  auto paste = std::get<input::Paste>(parseInputMessage(MsgType::paste, bytes({1})));
  EXPECT_TRUE(paste.thenReturn);
  EXPECT_EQ(paste.text, "");
  auto broken = std::get<input::Text>(parseInputMessage(MsgType::text, bytes({'a', 0xff, 'b'})));
  // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, three bytes long. The literal is split
  // because "\xBDb" would read the b as one more hex digit.
  EXPECT_EQ(broken.text,
            "a\xEF\xBF\xBD"
            "b");
}

// Too long a text comes back as a Refused message, not as an exception, unlike a truncated
// payload. The bound counts the text's bytes, so a paste may be one byte longer than a text for
// its flags byte.
TEST(InputMessagesParseTest, PeerTextIsBounded) {
  Bytes limit(kMaxInputText, 'a');
  EXPECT_TRUE(std::holds_alternative<input::Text>(parseInputMessage(MsgType::text, limit)));
  limit.push_back('a');
  EXPECT_TRUE(std::holds_alternative<input::Refused>(parseInputMessage(MsgType::text, limit)));
  Bytes paste = limit;
  paste[0] = 0;  // flags byte, then exactly the limit
  EXPECT_TRUE(std::holds_alternative<input::Paste>(parseInputMessage(MsgType::paste, paste)));
  paste.push_back('a');
  EXPECT_TRUE(std::holds_alternative<input::Refused>(parseInputMessage(MsgType::paste, paste)));
  Bytes password(kMaxUnlockText, 'p');
  EXPECT_TRUE(std::holds_alternative<input::Unlock>(parseInputMessage(MsgType::unlock, password)));
  password.push_back('p');
  EXPECT_TRUE(std::holds_alternative<input::Refused>(parseInputMessage(MsgType::unlock, password)));
}

// The arguments are goodbye, environment and ownership, and the first that objects decides: after
// a goodbye even the owner's input is dropped, and an ignoring environment outranks ownership too.
TEST(InputMessagesGateTest, GoodbyeThenEnvironmentThenOwnership) {
  EXPECT_EQ(inputGate(true, true, true), InputGate::dropAfterGoodbye);
  EXPECT_EQ(inputGate(false, true, true), InputGate::ignoredByEnvironment);
  EXPECT_EQ(inputGate(false, false, false), InputGate::notOwner);
  EXPECT_EQ(inputGate(false, false, true), InputGate::apply);
}

class InputMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The owner has to equal the context's session id, or the injector would treat the test's
    // records as another session's.
    injector()->setOwner("session-1");
    context.injector = injector();
    context.host = &host;
    context.sessionQueue = sessionQueue;
    context.sessionId = "session-1";
    context.remote = "127.0.0.1:1";
    // Read when the check runs, not when the record is applied, so a test can change the lock
    // between an unlock's typing and its result.
    context.isScreenLocked = [this] { return locked.load(); };
    context.lockerHoldsKeyboard = [this] { return lockerHolds.load(); };
    context.sendStatus = [this](JsonValue extra) { statuses.push_back(std::move(extra)); };
  }
  std::shared_ptr<InputInjector> injector() { return host.injector(); }
  // Runs what is due on the input queue but lets no time pass: delayed work waits for an advance,
  // and the session queue is left to the test.
  void apply(MsgType type, const Bytes& payload) {
    applyInputMessage(parseInputMessage(type, payload), context);
    inputQueue->runUntilIdle();
  }

  // Members are initialised in this order, and later ones use earlier ones: the clock goes into
  // both queues and the input queue into the host.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> inputQueue =
      std::make_shared<ManualQueue>(clock, "tessaranth.input");
  std::shared_ptr<ManualQueue> sessionQueue =
      std::make_shared<ManualQueue>(clock, "tessaranth.session");
  FakeHost host{inputQueue};
  InputContext context;
  std::atomic<bool> locked{false};
  std::atomic<bool> lockerHolds{true};
  std::vector<JsonValue> statuses;
};

TEST_F(InputMessagesTest, OwnershipPredicate) {
  EXPECT_TRUE(ownsInput(*injector(), "session-1"));
  EXPECT_FALSE(ownsInput(*injector(), "session-2"));
  injector()->setOwner(std::nullopt);
  EXPECT_FALSE(ownsInput(*injector(), "session-1"));
}

TEST_F(InputMessagesTest, TextTypesGraphemesWithTabAndReturn) {
  apply(MsgType::text, text("a\tb\n"));
  EXPECT_THAT(host.sink().take(),
              ElementsAre(KeyDown(kXA), KeyUp(kXA), KeyDown(kXTab), KeyUp(kXTab), KeyDown(kXB),
                          KeyUp(kXB), KeyDown(kXReturn), KeyUp(kXReturn)));
  // CR LF is one character: one Return.
  apply(MsgType::text, text("\r\n"));
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyDown(kXReturn), KeyUp(kXReturn)));
  apply(MsgType::text, {});
  EXPECT_THAT(host.sink().take(), IsEmpty());
  // A family emoji is one grapheme of five code points, typed in order through spare keys.
  apply(MsgType::text, text("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"));
  auto events = host.sink().take();
  // Characters outside the layout show up as remap events, in typing order; the key events carry
  // keycodes alone.
  std::vector<char32_t> remapped;
  for (const auto& e : events) {
    if (e.kind == SinkEvent::Kind::remap) remapped.push_back(e.character);
  }
  EXPECT_THAT(remapped, ElementsAre(U'\U0001F469', U'\u200D', U'\U0001F467'));
}

// A text typed a slice at a time (as the backlog's turns type it) keeps its characters whole: each
// slice of one types exactly one grapheme (CR LF one Return, a family emoji its five code points),
// and the whole comes out as typed in one go.
TEST_F(InputMessagesTest, TextTypedASliceAtATimeKeepsItsCharactersWhole) {
  const std::string typed = "a\r\nb\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // The keys posted, without the spare keys' mapping (made once, for the first run).
  const auto keys = [this] {
    // Taking also empties the sink's record, so the second run is compared without the first run's
    // events.
    std::vector<SinkEvent> posted;
    for (const auto& e : host.sink().take()) {
      if (e.kind == SinkEvent::Kind::key) posted.push_back(e);
    }
    return posted;
  };
  TextTyping whole(typed);
  // True means the whole text is typed; 100 is far above the four graphemes here.
  EXPECT_TRUE(whole.typeSome(*injector(), 100));
  const auto expected = keys();
  // A press and a release for each of a, Return and b make 6, and the emoji's three code points
  // add 6 more.
  ASSERT_EQ(expected.size(), 12u);

  TextTyping sliced(typed);
  // Starts at 1 because the loop does not count the call that finishes: a, CR LF and b return
  // false, the emoji returns true, so 3 + 1 = 4.
  int slices = 1;
  while (!sliced.typeSome(*injector(), 1)) ++slices;
  EXPECT_EQ(slices, 4);
  EXPECT_EQ(keys(), expected);
}

TEST_F(InputMessagesTest, ReleaseOnlyFromTheOwner) {
  // Code 56, state 1 (down), flags 0x00020000. The key stays held, which gives the release records
  // below something to let go.
  apply(MsgType::key, bytes({0, 56, 1, 0, 2, 0, 0}));  // Shift down
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyDown(kXShiftL)));
  context.sessionId = "session-2";
  apply(MsgType::release, {});
  EXPECT_THAT(host.sink().take(), IsEmpty());
  context.sessionId = "session-1";
  apply(MsgType::release, text("ignored"));
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyUp(kXShiftL)));
}

TEST_F(InputMessagesTest, ClipboardAndPasteGoToTheHost) {
  apply(MsgType::clipboardIn, text("hello"));
  apply(MsgType::clipboardImageIn, bytes({1, 2, 3}));
  apply(MsgType::paste, bytes({1}));
  apply(MsgType::paste, bytes({0, 'x'}));
  EXPECT_THAT(host.calls(), ElementsAre("clipboard hello", "image 3", "paste+return ", "paste x"));
  // One byte over the bound parses as Refused, and applying that types nothing.
  apply(MsgType::text, Bytes(kMaxInputText + 1, 'a'));
  EXPECT_THAT(host.sink().take(), IsEmpty());
}

TEST_F(InputMessagesTest, UnlockWhenNotLockedAnswersAlready) {
  apply(MsgType::unlock, text("secret"));
  EXPECT_THAT(host.calls(), ElementsAre("wake"));
  // Stops a millisecond short of the check and drains the session queue as well, so an answer sent
  // too early would show.
  inputQueue->advance(kUnlockCheckDelay - std::chrono::milliseconds(1));
  sessionQueue->runUntilIdle();
  EXPECT_THAT(statuses, IsEmpty());
  inputQueue->advance(std::chrono::milliseconds(1));
  sessionQueue->runUntilIdle();
  EXPECT_THAT(statuses, ElementsAre(JsonValue{{"message", nullptr}, {"unlock", "already"}}));
  EXPECT_THAT(host.sink().take(), IsEmpty());
}

TEST_F(InputMessagesTest, UnlockTypesOnlyIntoAScreenLocker) {
  locked = true;
  apply(MsgType::unlock, text("ab"));
  // Typed a character at a time, with Return at the end.
  inputQueue->advance(kUnlockCheckDelay + 2 * InputBacklog::kPasswordPause);
  // The first character is typed when the check delay ends and each pause brings the next stroke:
  // a, then b, then Return after two pauses.
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyDown(kXA), KeyUp(kXA), KeyDown(kXB), KeyUp(kXB),
                                              KeyDown(kXReturn), KeyUp(kXReturn)));
  // Plays the locker accepting the password. The lock is looked at once the result delay is over,
  // and by then being unlocked means "done".
  locked = false;
  sessionQueue->advance(kUnlockResultDelay - std::chrono::milliseconds(1));
  EXPECT_THAT(statuses, IsEmpty());
  sessionQueue->advance(std::chrono::milliseconds(1));
  EXPECT_THAT(statuses, ElementsAre(JsonValue{{"message", nullptr}, {"unlock", "done"}}));

  statuses.clear();
  locked = true;
  apply(MsgType::unlock, text("ab"));
  inputQueue->advance(kUnlockCheckDelay + 2 * InputBacklog::kPasswordPause);
  // Discards this password's keys, so that the empty record expected further down speaks for the
  // last unlock alone.
  host.sink().take();
  sessionQueue->advance(kUnlockResultDelay);
  EXPECT_THAT(statuses, ElementsAre(JsonValue{{"message", nullptr}, {"unlock", "failed"}}));

  // Locked, but nothing holds the keyboard: the password is not typed anywhere.
  statuses.clear();
  lockerHolds = false;
  apply(MsgType::unlock, text("ab"));
  inputQueue->advance(kUnlockCheckDelay);
  // No result delay is needed here: with nothing typed there is no outcome to wait for, and
  // "failed" is already queued.
  sessionQueue->runUntilIdle();
  EXPECT_THAT(host.sink().take(), IsEmpty());
  EXPECT_THAT(statuses, ElementsAre(JsonValue{{"message", nullptr}, {"unlock", "failed"}}));
}

// An unlock counts against the session's bound from its record to its Return, as every record
// does; a take-over while it is typed stops it there, nothing more of it or Return is typed, and
// the answer is "failed" at once.
TEST_F(InputMessagesTest, AnUnlockCountsUntilTypedAndStopsAtATakeOver) {
  locked = true;
  context.backlog = InputBacklog::make(injector(), "session-1");
  // A probe for pending work: once the context's copy is reset, a use count above 1 means the
  // unlock still holds the token, and 1 means it has let go.
  auto token = std::make_shared<int>(0);
  context.handOff = token;
  apply(MsgType::unlock, text("abab"));
  context.handOff.reset();
  // Enough time for two of the four characters, at the check and one pause later, so the take-over
  // falls in the middle of the password.
  inputQueue->advance(kUnlockCheckDelay + InputBacklog::kPasswordPause);
  EXPECT_EQ(host.sink().take().size(), 4u);  // "ab"
  EXPECT_GT(token.use_count(), 1);
  // Goes through the input queue, where the typing runs, so the owner changes between two of its
  // turns.
  inputQueue->async([this] { injector()->setOwner("session-2"); });
  inputQueue->advance(std::chrono::seconds(1));
  sessionQueue->runUntilIdle();
  EXPECT_THAT(host.sink().take(), IsEmpty());
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_THAT(statuses, ElementsAre(JsonValue{{"message", nullptr}, {"unlock", "failed"}}));
  // Lets the usual result time pass as well: an unlock that was stopped must not answer a second
  // time.
  sessionQueue->advance(kUnlockResultDelay);
  EXPECT_EQ(statuses.size(), 1u);
}

}  // namespace
}  // namespace tessaranth::test
