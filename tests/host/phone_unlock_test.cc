// Unlocking the phone from this computer: the request and its secret (typed or remembered), the
// phone's answer and its sentence, remembering and forgetting the secret, the 14 s wait, and
// locking the phone again when the window closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/phone_control_fixture.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Runs unlock attempts between the control, a fake phone and a fake store of secrets, and checks
// what each side gets to see. Most tests bring up a locked, sharing phone with lockedPhone(), call
// unlockPhone() and run the main queue. They then compare the payloads the phone received, the
// entries in the store and the lock states the window recorded. One attempt is open at a time,
// from the press until an answer, a failed read, the end of the wait or a lost link. A secret is
// kept only after the phone has accepted it.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using Kind = PhoneScreen::Kind;
using Lock = RecordingPhoneWindow::Lock;

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

// The counterpart of a request for the screen: the same record with a first byte of 0, sent when
// the window closes.
const Bytes kStop{0x00, 0x03, 0x00, 0x00, 0x00};

// Copies the text's bytes as they are, so a UTF-8 secret is compared in its encoded form.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Adds the two helpers nearly every test here uses: one to bring up a locked phone with its window
// open, one to catch the log lines of an action.
class PhoneUnlockTest : public PhoneControlTest {
 protected:
  // A locked phone whose screen is shown in the window; it answers unlocks as `script` says.
  Phone lockedPhone(FakePhone::Script script, bool secure = true, const char* device = kA) {
    // Tests that go through several cases call this once per case. They keep the same control and
    // store, so what one case sets on the store lasts until it is changed. A replacement store has
    // to be in place before the first call.
    if (!control) makeControl();
    Phone phone = linkPhone(device, "Pixel", script);
    // "sharing" is what opens the window without a call to showPhone(), and so gives the tests
    // lock states to look at. Without "secure" the host would treat the phone as needing no
    // secret.
    JsonValue state = {{"supported", true},    {"sharing", true}, {"locked", true},
                       {"secure", secure},     {"unlock", true},  {"control", true},
                       {"name", "Ada's Pixel"}};
    report(phone, state);
    EXPECT_NE(window(), nullptr);
    return phone;
  }
  // Runs `action` and returns the controller's log lines it caused.
  template <typename F>
  std::vector<std::string> logged(F&& action) {
    ::testing::internal::CaptureStderr();
    // The action and the queue both run inside the capture, so lines logged at the call and lines
    // logged later by the answer are all returned. gtest allows one capture of stderr at a time,
    // so the action must not start its own.
    action();
    run();
    return hostLines(::testing::internal::GetCapturedStderr());
  }
};

// The phone gives this word to any secret, right or not. Tests that need a real comparison set
// script.secret instead.
FakePhone::Script answering(const std::string& word) {
  FakePhone::Script script;
  script.unlockAnswer = word;
  return script;
}

// The word the phone answers with and the sentence the window should show; no sentence means that
// the unlock raised no error.
struct AnswerCase {
  const char* word;
  std::optional<std::string> sentence;
};

TEST_F(PhoneUnlockTest, EachAnswerGivesItsLineAndSentenceAndOnlyOkKeepsTheSecret) {
  // The last word is one the host does not know. It is handled as "failed", in the log line as
  // well as in the sentence, so a phone with newer answers still gets a usable message.
  const AnswerCase cases[] = {
      {"ok", std::nullopt},
      {"wrong",
       "That didn't unlock it. Check it and try again (after a few tries the phone makes you "
       "wait)."},
      {"failed", "The phone's lock screen didn't show its keypad. Unlock it on the phone."},
      {"nocontrol", "Turn on Control in Vembarlow on the phone so this computer can unlock it."},
      {"mismatch",
       "That doesn't fit this phone's lock. For a pattern, type its dots as numbers: 1 2 3 on "
       "the top row, 4 5 6, 7 8 9."},
      {"needed", "The phone has a lock: type its PIN, password or pattern."},
      {"something new", "The phone's lock screen didn't show its keypad. Unlock it on the phone."},
  };
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const char* device = devices[i++ % 2];
    store->secrets.clear();
    Phone phone = lockedPhone(answering(c.word), true, device);
    // Bringing up the phone has already recorded lock states, so the ones caused by this attempt
    // start at this index.
    const std::size_t locksBefore = window()->locks.size();
    const auto lines = logged([&] { control->unlockPhone(std::string("1234"), true); });
    EXPECT_EQ(sent(phone, MsgType::phoneUnlock), std::vector<Bytes>{bytes("1234")});
    // The std::string makes this a comparison of the text; two plain char pointers would be
    // compared by address.
    const std::string word = c.word == std::string("something new") ? "failed" : c.word;
    // An accepted unlock is followed by the phone's own report that it is unlocked.
    ASSERT_GE(lines.size(), 2u);
    // Only the first two lines are compared, because an accepted unlock adds the phone's own
    // report after them.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 2),
        (std::vector<std::string>{"host: unlocking the phone", "host: phone unlock: " + word}));
    ASSERT_GE(window()->locks.size(), locksBefore + 2);
    // The values are, in order, unlocking, error, remembered and notRemembered; a fifth,
    // rememberedUnreadable, is left out where it is false. This first state comes with the press:
    // the attempt runs and the error of an earlier one is gone.
    EXPECT_EQ(window()->locks[locksBefore], (Lock{true, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(window()->locks.back(), (Lock{false, c.sentence, word == "ok", std::nullopt}));
    if (word == "ok") {
      // Compares the whole map, so an entry under the wrong device or a second entry fails too.
      EXPECT_EQ(store->secrets, (std::map<std::string, std::string>{{device, "1234"}}));
      EXPECT_EQ(store->names.begin()->second, "Ada's Pixel");
    } else {
      EXPECT_TRUE(store->secrets.empty()) << "a rejected secret is never kept";
    }
  }
}

TEST_F(PhoneUnlockTest, WithoutRememberNothingIsKept) {
  Phone phone = lockedPhone(answering("ok"));
  control->unlockPhone(std::string("1234"), false);
  run();
  EXPECT_TRUE(store->secrets.empty());
  // The phone accepted the secret, yet the card does not count it as remembered, and there is no
  // complaint either since nothing was to be kept.
  EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, false, std::nullopt}));
}

TEST_F(PhoneUnlockTest, AKeyringThatRefusesTheSecretIsSaidInTheWindowWithWhy) {
  using Refusal = SecretStore::Refusal;
  // The refusal by its parts: GCC 12 misreads the clean-up of a table of aggregates that hold
  // strings as a read of uninitialised ones.
  struct Case {
    const char* label;
    bool available;
    Refusal::Kind kind;
    int code;
    const char* reason;
    const char* sentence;
  };
  // The sentence follows from the kind of refusal. The code and the service's own wording are
  // passed in as well, but the text in the window does not repeat them.
  const Case cases[] = {
      {"a locked keyring", true, Refusal::Kind::locked, 2,
       "Cannot create an item in a locked collection",
       "The PIN wasn't remembered: this computer's keyring is locked. Unlock the keyring, then "
       "unlock with Remember on again."},
      {"no keyring service", false, Refusal::Kind::noService, 0, "",
       "The PIN wasn't remembered: this computer's keyring can't be reached."},
      {"no answer in time", true, Refusal::Kind::timedOut, 0, "",
       "The PIN wasn't remembered: the keyring didn't answer in time."},
      {"an error of the service", true, Refusal::Kind::failed, 36,
       "The session wrapping the secret does not exist",
       "The PIN wasn't remembered: the keyring refused it."},
  };
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The three settings are written anew for every case, because the store outlives the loop's
    // turns and would keep the last case's answer.
    store->isAvailable = c.available;
    store->refusesWrites = true;
    store->refusesWith = Refusal{c.kind, c.code, c.reason};
    lockedPhone(answering("ok"), true, devices[i++ % 2]);
    control->unlockPhone(std::string("1234"), true);
    run();
    EXPECT_TRUE(store->secrets.empty());
    // The window hears it once the keyring has answered, and keeps it for the next lock.
    ASSERT_FALSE(window()->locks.empty());
    // The unlock itself succeeded, so the error stays empty; only notRemembered carries the
    // sentence. A keyring failure must not look like a refusal by the phone.
    EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, false, std::string(c.sentence)}));

    // The next attempt starts afresh; one without Remember leaves nothing to say.
    control->unlockPhone(std::string("1234"), false);
    run();
    EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, false, std::nullopt}));
  }

  // A forget clears it too.
  store->isAvailable = true;
  // The store still refuses writes with the last case's reason, which gives this attempt a
  // sentence for the forget to clear.
  lockedPhone(answering("ok"));
  control->unlockPhone(std::string("1234"), true);
  run();
  ASSERT_TRUE(window()->locks.back().notRemembered);
  control->forgetPhoneUnlock();
  run();
  EXPECT_EQ(window()->locks.back().notRemembered, std::nullopt);
}

// The line that the keyring can't be reached follows the keyring as the remember switch does: it
// stays while the keyring is away, in the window opened again too, and goes once it is back.
TEST_F(PhoneUnlockTest, ALineThatTheKeyringCantBeReachedGoesWhenTheKeyringIsBack) {
  const std::string unreached =
      "The PIN wasn't remembered: this computer's keyring can't be reached.";
  Phone phone = lockedPhone(answering("ok"));
  // The keyring stops; the phone takes the PIN, but the keyring does not.
  store->isAvailable = false;
  control->unlockPhone(std::string("1234"), true);
  run();
  // The new lock clears the last attempt's error but has to keep this line, since the user would
  // otherwise hardly see why the PIN is asked for again.
  report(phone, {{"locked", true}});
  ASSERT_EQ(window()->locks.back().notRemembered, unreached);

  // Closed and opened again while the keyring is still away: still said.
  window()->userClose();
  run();
  control->showPhone();
  run();
  // Plays the keyring's reply to each waiting refresh. The list is emptied before the callbacks
  // run, so one that asks again adds to a fresh list and does not disturb the loop. The keyring is
  // still away, so the line must survive.
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  EXPECT_EQ(window()->locks.back().notRemembered, unreached);

  // The keyring starts again: the window opened again no longer says it can't be reached.
  store->isAvailable = true;
  window()->userClose();
  run();
  control->showPhone();
  run();
  // Opening the window is enough to drop the line: no refresh callback is played between the
  // keyring's return and this check.
  EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, false, std::nullopt}));
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_EQ(store->secrets[kA], "1234");
  EXPECT_EQ(window()->locks.back().notRemembered, std::nullopt);
}

// A line about another trouble of the keyring stays until the next attempt, whatever the switch.
TEST_F(PhoneUnlockTest, ALineThatTheKeyringIsLockedStaysWhileItIsAvailable) {
  // No particular refusal is chosen here; the store's default one is the locked keyring, as the
  // sentence at the end shows.
  store->refusesWrites = true;
  Phone phone = lockedPhone(answering("ok"));
  control->unlockPhone(std::string("1234"), true);
  run();
  report(phone, {{"locked", true}});
  ASSERT_TRUE(window()->locks.back().notRemembered);
  // The refresh finds an available keyring. That clears a line saying it can't be reached, but
  // being available does not mean being unlocked, so this one stays.
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  EXPECT_EQ(window()->locks.back().notRemembered,
            "The PIN wasn't remembered: this computer's keyring is locked. Unlock the keyring, "
            "then unlock with Remember on again.");
}

TEST_F(PhoneUnlockTest, TheNameKeptWithTheSecretFallsBackToTheLinksName) {
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", answering("ok"));
  // The report carries no name, so the one given when the phone was linked is saved with the
  // secret.
  report(phone, {{"supported", true}, {"locked", true}, {"secure", true}});
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_EQ(store->names, (std::map<std::string, std::string>{{kA, "Pixel"}}));
}

// One choice between the typed and the remembered secret. The payload is what must reach the
// phone, and rememberedInUse tells which of the two log lines goes with it.
struct SecretCase {
  const char* label;
  bool secure;
  std::optional<std::string> remembered;
  std::optional<std::string> typed;
  Bytes payload;
  bool rememberedInUse;
};

TEST_F(PhoneUnlockTest, TheSecretSent) {
  // An empty typed secret counts as none typed. A phone that is not secure gets an empty payload
  // even if a PIN is remembered, but a typed secret goes out regardless. The last one has 10
  // characters and 12 bytes, as ä and ö take two each in UTF-8.
  const SecretCase cases[] = {
      {"secure, remembered, nothing typed", true, "2468", std::nullopt, bytes("2468"), true},
      {"secure, remembered, empty typed", true, "2468", std::string(), bytes("2468"), true},
      {"secure, nothing remembered", true, std::nullopt, std::nullopt, Bytes{}, false},
      {"not secure, remembered", false, "2468", std::nullopt, Bytes{}, false},
      {"secure, remembered, one typed", true, "2468", "1357", bytes("1357"), false},
      {"a secret of any characters, as UTF-8", false, std::nullopt, "pässwörd 1",
       bytes("pässwörd 1"), false},
  };
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const char* device = devices[i++ % 2];
    store->secrets.clear();
    if (c.remembered) store->secrets[device] = *c.remembered;
    Phone phone = lockedPhone(answering("ok"), c.secure, device);
    const auto lines = logged([&] { control->unlockPhone(c.typed, false); });
    EXPECT_EQ(sent(phone, MsgType::phoneUnlock), std::vector<Bytes>{c.payload});
    ASSERT_FALSE(lines.empty());
    // Only a secret taken from the store is called remembered in the log. Typing one while another
    // is remembered gives the plain line.
    EXPECT_EQ(lines.front(), c.rememberedInUse ? "host: unlocking the phone (remembered PIN)"
                                               : "host: unlocking the phone");
  }
}

struct RememberedAnswerCase {
  const char* word;
  bool forgotten;
};

TEST_F(PhoneUnlockTest, ARememberedSecretThePhoneRejectsIsForgotten) {
  // Only "wrong" and "mismatch" speak against the secret itself. The other failures concern the
  // keypad, the permission or a secret that is needed, so the PIN may still be right and is kept.
  const RememberedAnswerCase cases[] = {
      {"wrong", true},      {"mismatch", true}, {"failed", false},
      {"nocontrol", false}, {"needed", false},  {"ok", false},
  };
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const char* device = devices[i++ % 2];
    store->secrets.clear();
    store->secrets[device] = "2468";
    lockedPhone(answering(c.word), true, device);
    control->unlockPhone(std::nullopt, false);
    run();
    EXPECT_EQ(store->has(device), !c.forgotten);
    // The window has to agree with the store: a card still offering a forgotten PIN would start an
    // attempt with nothing to send.
    EXPECT_EQ(window()->locks.back().remembered, !c.forgotten);
  }
}

TEST_F(PhoneUnlockTest, ATypedSecretThePhoneRejectsLeavesTheRememberedOne) {
  store->secrets[kA] = "2468";
  lockedPhone(answering("wrong"));
  // Remember is on, so two mistakes are possible here: saving the rejected 1111 over the old
  // entry, or forgetting 2468 although it was never tried.
  control->unlockPhone(std::string("1111"), true);
  run();
  EXPECT_EQ(store->secrets.at(kA), "2468");
}

TEST_F(PhoneUnlockTest, NoAnswerWithinFourteenSecondsFailsAndALateAnswerChangesNothing) {
  FakePhone::Script script;
  script.answersUnlocks = false;
  Phone phone = lockedPhone(script);
  control->unlockPhone(std::string("1234"), true);
  run();
  // A second attempt while the first waits sends nothing.
  control->unlockPhone(std::string("9999"), true);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock), std::vector<Bytes>{bytes("1234")});

  // Checks at 13.9 s that the attempt still runs, then at 14 s that it has failed. The second
  // press in between must not have restarted the wait.
  advance(PhoneScreenControl::kUnlockWait - seconds(0.1));
  EXPECT_TRUE(window()->locks.back().unlocking);
  const auto lines = logged([&] { advance(seconds(0.1)); });
  EXPECT_EQ(lines, std::vector<std::string>{"host: phone unlock: failed"});
  // The same sentence as for a phone that answers "failed"; the window makes no difference between
  // that answer and silence.
  const Lock failed{false, PhoneScreenControl::unlockSentence(PhoneUnlockResult::failed), false,
                    std::nullopt};
  EXPECT_EQ(window()->locks.back(), failed);

  const std::size_t locks = window()->locks.size();
  // The attempt had Remember on, so an accepted late answer would save 1234. Neither the store nor
  // the number of lock states may change.
  phone.phone->sendUnlockResult("ok");
  run();
  EXPECT_TRUE(store->secrets.empty());
  EXPECT_EQ(window()->locks.size(), locks);

  // The next attempt may go.
  control->unlockPhone(std::string("5678"), false);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).size(), 2u);
}

TEST_F(PhoneUnlockTest, ALostLinkDropsTheSecretWaitingToBeKept) {
  FakePhone::Script script;
  script.answersUnlocks = false;
  Phone phone = lockedPhone(script);
  control->unlockPhone(std::string("1234"), true);
  run();
  phone.phone->peer().close();
  run();
  // The same device on purpose: a secret held only by device would match again, and the answer
  // below would save it. The wait belongs to the link that was lost.
  Phone again = linkPhone(kA, "Pixel", script);
  report(again, {{"supported", true}, {"locked", true}, {"secure", true}});
  again.phone->sendUnlockResult("ok");
  run();
  EXPECT_TRUE(store->secrets.empty());
  // Nothing waits any more: a new attempt goes out at once.
  control->unlockPhone(std::string("1234"), false);
  run();
  EXPECT_EQ(sent(again, MsgType::phoneUnlock), std::vector<Bytes>{bytes("1234")});
}

// A keyring that answers reads only when the test lets it.
class HeldStore final : public PhoneUnlockStore {
 public:
  bool available() const override { return true; }
  bool has(const std::string&) const override { return true; }
  void secret(const std::string&, std::function<void(Read)> completion) override {
    held.push_back(std::move(completion));
  }
  void save(const std::string&, const std::string&, const std::string&,
            std::function<void(std::optional<SecretStore::Refusal>)> completion) override {
    // A caller may pass no callback, and calling an empty std::function throws.
    if (completion) completion(std::nullopt);
  }
  void forget(const std::string&,
              std::function<void(std::optional<SecretStore::Refusal>)> completion) override {
    if (completion) completion(std::nullopt);
  }
  void refresh(std::function<void()>) override {}
  void release(const std::string& secret) {
    // Takes the list out before calling anything, so a completion that starts another read adds it
    // to the emptied list and is not answered in this round.
    auto waiting = std::move(held);
    for (auto& completion : waiting) completion(Read{secret, false});
  }
  std::vector<std::function<void(Read)>> held;
};

TEST_F(PhoneUnlockTest, TheRememberedSecretGoesOutWhenTheKeyringAnswersWithinTheWait) {
  auto keyring = std::make_shared<HeldStore>();
  // Has to be set before lockedPhone(), which makes the control.
  otherStore = keyring;
  FakePhone::Script script;
  script.answersUnlocks = false;
  Phone phone = lockedPhone(script);
  control->unlockPhone(std::nullopt, false);
  run();
  EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty()) << "nothing before the keyring answers";
  EXPECT_TRUE(window()->locks.back().unlocking);
  advance(seconds(5));
  const auto lines = logged([&] { keyring->release("2468"); });
  // The line appears only now and not at the press, since it is logged when the secret goes out.
  EXPECT_EQ(lines, std::vector<std::string>{"host: unlocking the phone (remembered PIN)"});
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock), std::vector<Bytes>{bytes("2468")});
  // The wait counts from the request: it ends 14 s after it, not after the keyring's answer.
  advance(PhoneScreenControl::kUnlockWait - seconds(5));
  EXPECT_FALSE(window()->locks.back().unlocking);
}

// The two ways an attempt can be over before the keyring has answered. In both, the read is still
// open and its completion will be called later.
struct LateSecretCase {
  const char* label;
  bool linkLost;  // else: the wait ended
};

TEST_F(PhoneUnlockTest, ARememberedSecretThatArrivesAfterTheAttemptIsNotSent) {
  const LateSecretCase cases[] = {{"after the 14 s", false}, {"after the link was lost", true}};
  auto keyring = std::make_shared<HeldStore>();
  otherStore = keyring;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakePhone::Script script;
    script.answersUnlocks = false;
    Phone phone = lockedPhone(script);
    control->unlockPhone(std::nullopt, false);
    run();
    if (c.linkLost) {
      phone.phone->peer().close();
      run();
      // The same phone is linked again, so there is a live link the late secret could go to. The
      // check below looks at this new link.
      phone = linkPhone(kA, "Pixel", script);
    } else {
      advance(PhoneScreenControl::kUnlockWait);
    }
    // The completion arrives for an attempt that no longer exists. It has to notice that by
    // itself, as a read cannot be called back.
    keyring->release("2468");
    run();
    EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty());
  }
}

TEST_F(PhoneUnlockTest, ARememberedSecretTheKeyringCannotGiveSendsNothingAndIsTypedThisTime) {
  store->secrets[kA] = "2468";
  store->unreadable = true;  // as a keyring that stopped, or that the bus started locked
  FakePhone::Script script;
  // The phone compares what it gets with this secret, so the mistyped and the right PIN further
  // down get different answers.
  script.secret = "2468";
  Phone phone = lockedPhone(script);
  const auto lines = logged([&] { control->unlockPhone(std::nullopt, false); });
  EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty()) << "no empty secret goes to the phone";
  EXPECT_EQ(lines, std::vector<std::string>{
                       "host: the remembered PIN could not be read; nothing is sent to the phone"});
  // The attempt is over: the window asks for the PIN, which stays remembered.
  const Lock askForIt{false, std::nullopt, true, std::nullopt, true};
  EXPECT_EQ(window()->locks.back(), askForIt);
  EXPECT_EQ(store->secrets.at(kA), "2468");
  // Counts the states before the full wait passes, because a timer left running would add a
  // "failed" to an attempt that never reached the phone.
  const std::size_t locks = window()->locks.size();
  advance(PhoneScreenControl::kUnlockWait);
  EXPECT_EQ(window()->locks.size(), locks) << "no wait runs out for an attempt that is over";

  // A mistyped one keeps the entry; the right one unlocks, and the remembered PIN stays.
  control->unlockPhone(std::string("1111"), false);
  run();
  // The wrong PIN adds its sentence, but the unreadable mark stays, so the window goes on asking
  // for a typed PIN and does not go back to the remembered form.
  EXPECT_EQ(window()->locks.back(),
            (Lock{false, PhoneScreenControl::unlockSentence(PhoneUnlockResult::wrong), true,
                  std::nullopt, true}));
  EXPECT_EQ(store->secrets.at(kA), "2468");
  control->unlockPhone(std::string("2468"), false);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock), (std::vector<Bytes>{bytes("1111"), bytes("2468")}));
  // Success clears both the error and the unreadable mark. Remember was off for this attempt,
  // which means nothing new is saved, not that the old entry goes.
  EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, true, std::nullopt, false}));
  EXPECT_EQ(store->secrets.at(kA), "2468");

  // Once the keyring answers again, the remembered PIN is used.
  store->unreadable = false;
  report(phone, {{"supported", true},
                 {"sharing", true},
                 {"locked", true},
                 {"secure", true},
                 {"unlock", true},
                 {"control", true}});
  control->unlockPhone(std::nullopt, false);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).back(), bytes("2468"));
}

TEST_F(PhoneUnlockTest, AnUnlockStoreThatListsLateIsAskedAgainAndTheWindowHearsIt) {
  lockedPhone(answering("ok"));
  ASSERT_FALSE(store->refreshing.empty()) << "asked when the window opened";
  EXPECT_FALSE(window()->locks.back().remembered);
  // The keyring, started late, lists a remembered PIN for this phone.
  store->secrets[kA] = "2468";
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  EXPECT_TRUE(window()->locks.back().remembered);
}

TEST_F(PhoneUnlockTest, AKeyringThatStartsWhileTheWindowIsOpenIsAskedForWhenThePhoneLocks) {
  store->isAvailable = false;
  makeControl();
  Phone phone = linkPhone(kA, "Pixel", answering("ok"));
  report(phone, {{"supported", true},
                 {"sharing", true},
                 {"locked", false},
                 {"secure", true},
                 {"unlock", true},
                 {"control", true}});
  ASSERT_NE(window(), nullptr);
  // Asked when the window opened; no keyring answered, so nothing was told.
  store->refreshing.clear();

  // The keyring starts; then the phone locks, and the window is about to show its lock card.
  store->isAvailable = true;
  // Going from unlocked to locked asks the store exactly once, before the user needs to choose
  // whether to remember the PIN.
  report(phone, {{"locked", true}});
  ASSERT_EQ(store->refreshing.size(), 1u) << "the keyring is looked for again at the lock";
  const std::size_t locksBefore = window()->locks.size();
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  // The window hears it, and asks again whether the keyring can remember.
  EXPECT_GT(window()->locks.size(), locksBefore);

  control->unlockPhone("1357", true);
  run();
  EXPECT_EQ(store->secrets[kA], "1357");
  EXPECT_EQ(window()->locks.back().notRemembered, std::nullopt);

  // A state that keeps the phone locked asks nothing more.
  report(phone, {{"locked", false}});
  report(phone, {{"locked", true}, {"screenOn", false}});
  // The report before this was a new lock and asked the store again. With that cleared, only the
  // change of screenOn is left to be tested, and it must not ask.
  store->refreshing.clear();
  report(phone, {{"locked", true}, {"screenOn", true}});
  EXPECT_TRUE(store->refreshing.empty());
}

TEST_F(PhoneUnlockTest, ANewLockStartsWithoutTheLastLocksRefusal) {
  Phone phone = lockedPhone(answering("wrong"));
  control->unlockPhone("1111", false);
  run();
  ASSERT_TRUE(window()->locks.back().error.has_value());

  // The phone is unlocked at the phone, then locks again with the keyring back.
  report(phone, {{"locked", false}});
  // The pair of reports makes a new lock out of the old one. The refresh after it makes the window
  // hear its state again, which must not bring the old error back.
  report(phone, {{"locked", true}});
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  EXPECT_EQ(window()->locks.back().error, std::nullopt);
}

TEST_F(PhoneUnlockTest, ANewLockStartsWithoutTheLastLocksKeyringTrouble) {
  store->secrets[kA] = "2468";
  store->unreadable = true;
  FakePhone::Script script;
  script.secret = "2468";
  Phone phone = lockedPhone(script);
  control->unlockPhone(std::nullopt, false);
  run();
  ASSERT_TRUE(window()->locks.back().rememberedUnreadable);

  // Unlocked at the phone; the keyring comes back and the phone locks again. Neither the new
  // lock nor the press of Unlock on its card says the old trouble: the PIN is read and sent.
  report(phone, {{"locked", false}});
  store->unreadable = false;
  report(phone, {{"locked", true}});
  for (auto& changed : std::exchange(store->refreshing, {})) changed();
  run();
  EXPECT_FALSE(window()->locks.back().rememberedUnreadable);
  // Marks where the new attempt's states begin. They are checked from here twice: right after the
  // press, before the queue has run, and again once the whole unlock is done. Looking only at the
  // last state would miss an old trouble shown for a moment in between.
  const std::size_t locks = window()->locks.size();
  control->unlockPhone(std::nullopt, false);
  for (std::size_t i = locks; i < window()->locks.size(); ++i)
    EXPECT_FALSE(window()->locks[i].rememberedUnreadable) << "said at the press, " << i;
  run();
  for (std::size_t i = locks; i < window()->locks.size(); ++i)
    EXPECT_FALSE(window()->locks[i].rememberedUnreadable) << "said during the unlock, " << i;
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).back(), bytes("2468"));
}

TEST_F(PhoneUnlockTest, ForgetRemovesTheSecretAndTheSentence) {
  store->secrets[kA] = "2468";
  // "needed" is an answer that leaves a sentence in the window and keeps the remembered PIN, so
  // the forget has both to remove.
  lockedPhone(answering("needed"));
  control->unlockPhone(std::nullopt, false);
  run();
  ASSERT_TRUE(window()->locks.back().error.has_value());
  ASSERT_TRUE(window()->locks.back().remembered);
  // Goes through the window's own callback, as the user's press does, and not straight to the
  // control.
  window()->onForgetUnlock();
  run();
  EXPECT_FALSE(store->has(kA));
  EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, false, std::nullopt}));
}

TEST_F(PhoneUnlockTest, AForgetTheKeyringDidNotDoIsSaidAndTheSecretStaysRemembered) {
  using Refusal = SecretStore::Refusal;
  struct Case {
    const char* label;
    bool available;
    Refusal::Kind kind;
    const char* sentence;
  };
  const Case cases[] = {
      {"a locked keyring", true, Refusal::Kind::locked,
       "The PIN wasn't forgotten: this computer's keyring is locked."},
      {"a keyring that is gone", false, Refusal::Kind::noService,
       "The PIN wasn't forgotten: this computer's keyring can't be reached."},
      {"an error of the service", true, Refusal::Kind::failed,
       "The PIN wasn't forgotten: the keyring refused it."},
  };
  const char* devices[] = {kA, kB};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const char* device = devices[i++ % 2];
    store->secrets.clear();
    store->secrets[device] = "2468";
    // The keyring is there while the phone is linked, so the window starts out in its remembered
    // form. Only then is it taken away or made to refuse.
    store->isAvailable = true;
    lockedPhone(answering("ok"), true, device);
    store->isAvailable = c.available;
    store->refusesRemovals = true;
    store->refusesWith = Refusal{c.kind, 2, ""};
    window()->onForgetUnlock();
    run();
    EXPECT_TRUE(store->has(device));
    // Still the remembered form, and why.
    EXPECT_EQ(window()->locks.back(), (Lock{false, std::nullopt, true, std::string(c.sentence)}));
  }

  // A remembered secret the phone refuses is forgotten too, and a removal that fails is said.
  store->isAvailable = true;
  store->secrets.clear();
  store->secrets[kA] = "2468";
  // The removals are still refused from the loop above. The phone's "wrong" starts a forget
  // without the user asking for it, and its failure has to be told in the same way.
  store->refusesWith = Refusal{Refusal::Kind::locked, 2, ""};
  lockedPhone(answering("wrong"), true, kA);
  control->unlockPhone(std::nullopt, false);
  run();
  EXPECT_TRUE(store->has(kA));
  EXPECT_TRUE(window()->locks.back().remembered);
  EXPECT_EQ(window()->locks.back().notRemembered,
            "The PIN wasn't forgotten: this computer's keyring is locked.");
}

TEST_F(PhoneUnlockTest, TheSecretNeverReachesTheLog) {
  store->secrets[kA] = "2468";
  Phone phone = lockedPhone(answering("ok"));
  ::testing::internal::CaptureStderr();
  control->unlockPhone(std::nullopt, false);
  run();
  // Remember is on, so the typed secret also passes through the saving step while the log is
  // captured.
  control->unlockPhone(std::string("135797531"), true);
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Makes sure both secrets really went out; otherwise their absence from the log would prove
  // nothing.
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock),
            (std::vector<Bytes>{bytes("2468"), bytes("135797531")}));
  EXPECT_EQ(log.find("2468"), std::string::npos) << log;
  EXPECT_EQ(log.find("135797531"), std::string::npos) << log;
}

TEST_F(PhoneUnlockTest, ThePipesUnlockSendsAndRemembersTheSecretWithoutLoggingIt) {
  FakePhone::Script script;
  script.secret = "97531";
  Phone phone = lockedPhone(script);
  ::testing::internal::CaptureStderr();
  // The runs of spaces are part of the test: the secret has to arrive as the five digits alone,
  // and the word after it has to turn remembering on.
  control->debugCommand("unlock   97531  remember");
  run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock), std::vector<Bytes>{bytes("97531")});
  EXPECT_EQ(store->secrets[kA], "97531");
  EXPECT_EQ(log.find("97531"), std::string::npos) << log;
  // Nothing of the command turns up among the window's debug lines either, which would be another
  // place for the secret to show.
  EXPECT_TRUE(window()->debugLines.empty());
}

TEST_F(PhoneUnlockTest, ClosingTheWindowLocksAPhoneThisComputerUnlocked) {
  Phone phone = lockedPhone(answering("ok"));
  control->unlockPhone(std::string("1234"), false);
  run();
  // Closing only locks a phone that is unlocked at that moment, so the test depends on the fake
  // phone having reported it.
  ASSERT_FALSE(phoneState().locked) << "the phone reports itself unlocked";
  const auto lines = logged([&] { window()->userClose(); });
  EXPECT_NE(std::find(lines.begin(), lines.end(), "host: locking the phone again"), lines.end());
  EXPECT_EQ(sent(phone, MsgType::phoneNav), std::vector<Bytes>{Bytes{6}});
  // The lock goes first, then the stop.
  const auto messages = phone.phone->messages();
  std::vector<MsgType> order;
  for (const auto& m : messages) {
    // Other records are passed over, and the order of these two is compared. Both go over the same
    // link, so the order sent is the order the phone sees.
    if (m.type == MsgType::phoneNav || m.type == MsgType::phoneShare) order.push_back(m.type);
  }
  EXPECT_EQ(order, (std::vector<MsgType>{MsgType::phoneNav, MsgType::phoneShare}));
  EXPECT_EQ(sent(phone, MsgType::phoneShare).back(), kStop);

  // Once closed, the next showing starts afresh: closing again does not lock it.
  control->showPhone();
  run();
  report(phone, {{"sharing", true}});
  window()->userClose();
  run();
  // Still the one lock from the first closing. That this computer unlocked the phone is remembered
  // for one showing only, and this showing had no unlock.
  EXPECT_EQ(sent(phone, MsgType::phoneNav).size(), 1u);
}

TEST_F(PhoneUnlockTest, ClosingTheWindowLeavesAPhoneThatIsStillLockedAlone) {
  Phone phone = lockedPhone(answering("ok"));
  control->unlockPhone(std::string("1234"), false);
  run();
  // This computer did unlock the phone, but it has locked again since. Closing then has nothing to
  // lock and sends only the stop.
  report(phone, {{"locked", true}});
  const auto lines = logged([&] { window()->userClose(); });
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "host: locking the phone again"), lines.end());
  EXPECT_TRUE(sent(phone, MsgType::phoneNav).empty());
  EXPECT_EQ(sent(phone, MsgType::phoneShare).back(), kStop);
}

TEST_F(PhoneUnlockTest, NothingIsSentWithoutALivePhone) {
  makeControl();
  // The first attempt comes before any phone was linked, the second below after its link was
  // closed. Neither may be held back and sent later: the phone linked in between must not receive
  // the first one.
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_FALSE(control->sharing());
  Phone phone = linkPhone(kA, "Pixel", answering("ok"));
  phone.phone->peer().close();
  run();
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_TRUE(sent(phone, MsgType::phoneUnlock).empty());
}

}  // namespace
}  // namespace tessaranth::test
