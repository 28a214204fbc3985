/*
 * Decodes one input record into a typed InputMessage and carries it out. parseInputMessage reads
 * the payload in wire order, and applyInputMessage visits the result: pointer, key, scroll,
 * gesture and text work goes to the session's InputBacklog, clipboard and paste go to the host,
 * and an unlock runs as a chain of delayed steps. applyInputMessage doesn't consult inputGate, so
 * whether a record may be applied has to be settled before the call. TextTyping keeps its place in
 * a text between calls, so that long text can be typed a few characters at a time.
 */
#include "session/input_messages.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "session/host_services.h"
#include "session/input_backlog.h"
#include "session/input_injector.h"
#include "wire/byte_reader.h"
#include "wire/log.h"
#include "wire/utf8.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kTabKey = 48;

// UTF-8 with every ill-formed sequence replaced by U+FFFD, so later steps see valid text.
std::string decodeText(ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    // A length of 0 marks a bad sequence. Dropping a single byte then keeps the loop moving and
    // lets decoding resume at the next byte. The replacement takes three bytes, so the result can
    // outgrow the reserve: 41 FF 42 becomes five bytes.
    auto length = utf8::sequenceLength(text);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      result.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return result;
}

// A view into `payload`, not a copy, so it must not outlive the payload.
ByteView rest(ByteView payload, const ByteReader& reader) {
  return payload.subspan(reader.position());
}

// Flags of 0 don't lift modifiers: key() still adds those the peer holds, unless exact shortcuts
// are set.
void tap(InputInjector& injector, std::uint16_t code) {
  injector.key(code, true, 0, false);
  injector.key(code, false, 0, false);
}

std::vector<char32_t> codePointsOf(std::string_view text) {
  std::vector<char32_t> result;
  while (!text.empty()) {
    auto length = utf8::sequenceLength(text);
    if (length == 0) {
      result.push_back(0xfffd);
      text.remove_prefix(1);
    } else {
      result.push_back(utf8::decode(text, length));
      text.remove_prefix(length);
    }
  }
  return result;
}

// Names just the types parseInputMessage can refuse for length; a new limit there needs its name
// here.
std::string_view typeName(MsgType type) {
  switch (type) {
    case MsgType::text:
      return "text";
    case MsgType::paste:
      return "paste";
    case MsgType::unlock:
      return "unlock";
    default:
      return "input";
  }
}

// Wakes the display, checks the lock on the injector's queue after kUnlockCheckDelay, has the
// backlog type the password, then looks at the lock again on the session's queue. The steps
// outlive this call, so they capture copies of the context's members and never `context` itself.
void startUnlock(std::string password, const InputContext& context,
                 std::shared_ptr<InputBacklog> backlog) {
  context.host->wakeDisplay();
  auto injector = context.injector;
  auto sessionQueue = context.sessionQueue;
  auto isLocked = context.isScreenLocked;
  auto lockerHolds = context.lockerHoldsKeyboard;
  auto sendStatus = context.sendStatus;
  auto remote = context.remote;
  // `result` is captured as a bare pointer and read later on the session's queue, so pass string
  // literals only.
  auto answer = [sessionQueue, sendStatus](const char* result) {
    sessionQueue->async([sendStatus, result] {
      sendStatus(JsonValue{{"message", nullptr}, {"unlock", result}});
    });
  };
  // The token rides along from the record to the password's last key: an unlock that waits
  // counts against the session's bound on input handed on, as every other record does.
  injector->queue().after(kUnlockCheckDelay, [=, token = context.handOff,
                                              password = std::move(password)]() mutable {
    // Asked before the keyboard grab: an unlocked screen normally has no locker holding the
    // keyboard, and the other order would report "failed" instead of "already".
    if (!isLocked()) {
      answer("already");
      return;
    }
    // Only a screen locker grabs the whole keyboard; without one holding it, the password would
    // be typed into whatever window has the focus.
    if (!lockerHolds()) {
      Log::info("session " + remote + ": unlock refused: no screen locker holds the keyboard");
      answer("failed");
      return;
    }
    // Typed through the session's backlog: a character a turn, so that other input, a
    // take-over's release or a quit never waits behind it, and nothing more of it once the
    // session no longer owns the input.
    backlog->typePassword(std::move(password), std::move(token), [=](bool typed) {
      if (!typed) {
        Log::info("session " + remote + ": unlock stopped: the link no longer holds the input");
        answer("failed");
        return;
      }
      // Typing gives no sign of whether the password was accepted, so the lock's state after a
      // pause decides the answer. This already runs on the session's queue and can call sendStatus
      // directly.
      sessionQueue->after(kUnlockResultDelay, [=] {
        bool stillLocked = isLocked();
        Log::info("session " + remote + (stillLocked ? ": unlock didn't work" : ": unlock worked"));
        sendStatus(JsonValue{{"message", nullptr}, {"unlock", stillLocked ? "failed" : "done"}});
      });
    });
  });
}

}  // namespace

// Depends on the numeric order of MsgType: a new input type must be numbered inside this range and
// get a case in parseInputMessage, which throws for types it doesn't list.
bool isInputMessage(MsgType type) {
  auto raw = static_cast<std::uint8_t>(type);
  return raw >= static_cast<std::uint8_t>(MsgType::mouseAbs) &&
         raw <= static_cast<std::uint8_t>(MsgType::clipboardImageIn);
}

InputMessage parseInputMessage(MsgType type, ByteView payload) {
  // Earlier fields are read in statements of their own and at most one read is left to the return,
  // so the bytes are taken in wire order.
  ByteReader reader(payload);
  auto bounded = [&](std::size_t limit) { return payload.size() <= limit; };
  switch (type) {
    case MsgType::mouseAbs: {
      float x = reader.f32();
      return input::MouseAbs{x, reader.f32()};
    }
    case MsgType::mouseRel: {
      float dx = reader.f32();
      return input::MouseRel{dx, reader.f32()};
    }
    case MsgType::mouseButton: {
      auto button = reader.u8();
      bool down = reader.u8() != 0;
      return input::MouseButton{button, down, reader.u8()};
    }
    case MsgType::scroll: {
      float dx = reader.f32();
      float dy = reader.f32();
      auto phase = reader.u8();
      return input::Scroll{dx, dy, phase, reader.u8()};
    }
    case MsgType::key: {
      auto code = reader.u16();
      auto state = reader.u8();
      // State 0 is a release, 1 a press and 2 a repeat, which is also down. Any other non-zero
      // value counts as a plain press.
      return input::Key{code, state != 0, reader.u32(), state == 2};
    }
    case MsgType::text:
      // The limit is on the raw bytes and is checked before decoding, which can make the text
      // longer.
      if (!bounded(kMaxInputText)) return input::Refused{type, payload.size()};
      return input::Text{decodeText(payload)};
    case MsgType::clipboardIn:
      return input::ClipboardText{decodeText(payload)};
    case MsgType::action:
      return input::Action{inputActionFrom(reader.u8())};
    case MsgType::paste: {
      // Only the lowest bit counts: 1 and 3 ask for Return afterwards, 0 and 2 don't. The limit
      // below leaves this byte out, while the size reported in Refused includes it.
      bool thenReturn = (reader.u8() & 1) != 0;
      auto text = rest(payload, reader);
      if (text.size() > kMaxInputText) return input::Refused{type, payload.size()};
      return input::Paste{decodeText(text), thenReturn};
    }
    case MsgType::unlock:
      if (!bounded(kMaxUnlockText)) return input::Refused{type, payload.size()};
      return input::Unlock{decodeText(payload)};
    case MsgType::release:
      return input::Release{};
    case MsgType::gesture: {
      auto kind = reader.u8();
      auto phase = reader.u8();
      return input::Gesture{kind, phase, reader.f32()};
    }
    case MsgType::clipboardImageIn:
      // Copied, so the message owns the image once the payload's buffer is gone.
      return input::ClipboardImage{Bytes(payload.begin(), payload.end())};
    default:
      throw WireError::badMessage("not an input record");
  }
}

// The first reason that holds wins: after a goodbye the answer is dropAfterGoodbye, even if input
// is also disabled and the session isn't the owner.
InputGate inputGate(bool saidBye, bool inputDisabled, bool ownsInput) {
  if (saidBye) return InputGate::dropAfterGoodbye;
  if (inputDisabled) return InputGate::ignoredByEnvironment;
  if (!ownsInput) return InputGate::notOwner;
  return InputGate::apply;
}

// True only for the moment of asking; work that runs later has to ask again, as the release record
// does.
bool ownsInput(const InputInjector& injector, std::string_view sessionId) {
  return injector.ownedBy(sessionId);
}

struct TextTyping::Breaks {
  // The break iterator keeps a reference to this string, so the text must stay unchanged and
  // outlive it. Declared first, it is destroyed last.
  icu::UnicodeString text;
  // Nothing without ICU's data: every code point is its own character then; typing still works.
  std::unique_ptr<icu::BreakIterator> graphemes;
  std::int32_t start = 0;  // where the next grapheme begins (UTF-16 units)
  std::vector<char32_t> codePoints;
  std::size_t nextCodePoint = 0;
};

TextTyping::TextTyping(std::string utf8) : utf8_(std::move(utf8)) {}

// Defined here because destroying breaks_ needs the complete Breaks type.
TextTyping::~TextTyping() = default;

// Types at most `characters` more characters and returns whether the text is finished; call it
// again until it returns true. The position lives in breaks_, built on the first call that has
// text.
bool TextTyping::typeSome(InputInjector& injector, std::size_t characters) {
  if (utf8_.empty()) return true;
  if (!breaks_) {
    breaks_ = std::make_unique<Breaks>();
    breaks_->text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8_.data(), static_cast<int32_t>(utf8_.size())));
    UErrorCode status = U_ZERO_ERROR;
    breaks_->graphemes.reset(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks_->graphemes) {
      breaks_->graphemes.reset();
      breaks_->codePoints = codePointsOf(utf8_);
    } else {
      breaks_->graphemes->setText(breaks_->text);
      breaks_->start = breaks_->graphemes->first();
    }
  }
  Breaks& b = *breaks_;
  if (!b.graphemes) {
    for (; characters > 0 && b.nextCodePoint < b.codePoints.size(); --characters) {
      // Newlines and tabs need no case here, as typeCharacter turns them into key taps itself.
      injector.typeCharacter(b.codePoints[b.nextCodePoint++]);
      ++typed_;
    }
    return b.nextCodePoint >= b.codePoints.size();
  }
  for (; characters > 0; --characters) {
    // The boundary after the next cluster. For "e", U+0301, "x" the boundaries are 0, 2 and 3:
    // with a budget of 1, the first call types units 0 to 2 and returns false, the second types 2
    // to 3 and returns true.
    const std::int32_t end = b.graphemes->next();
    if (end == icu::BreakIterator::DONE) return true;
    std::string piece;
    b.text.tempSubStringBetween(b.start, end).toUTF8String(piece);
    b.start = end;
    ++typed_;
    // A CR LF pair is one grapheme cluster, so it gives a single Return.
    if (piece == "\n" || piece == "\r" || piece == "\r\n") {
      tap(injector, kReturnKey);
    } else if (piece == "\t") {
      tap(injector, kTabKey);
    } else {
      // X posts one key per code point, so a cluster goes out as its code points in order.
      for (char32_t c : codePointsOf(piece)) injector.typeCharacter(c);
    }
  }
  // Tells the caller at once when the budget ran out exactly at the end, without one more empty
  // call.
  return b.start >= b.text.length();
}

// Judges by the flags in the record, not by modifiers held through earlier records. Extra
// modifiers don't matter: Control+Shift+V counts, Shift+V doesn't, and for Insert it is Shift that
// decides.
bool isPasteChord(const input::Key& key) {
  constexpr std::uint16_t kKeyV = 9;
  constexpr std::uint16_t kKeyInsert = 114;  // the Help key's place: Insert on a PC keyboard
  if (!key.down) return false;
  if (key.code == kKeyV)
    return (key.flags & (InputInjector::kControl | InputInjector::kCommand)) != 0;
  if (key.code == kKeyInsert) return (key.flags & InputInjector::kShift) != 0;
  return false;
}

void applyInputMessage(const InputMessage& message, const InputContext& context) {
  const auto backlog = context.backlog ? context.backlog : InputBacklog::make(context.injector);
  // The work is handed the injector when it runs: what waits holds it only weakly.
  auto onInjector = [&](std::function<void(InputInjector&)> work, std::size_t keyEvents = 0) {
    backlog->post(std::move(work), context.handOff, keyEvents);
  };
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, input::MouseAbs>) {
          backlog->move(InputBacklog::Absolute{m.x, m.y}, context.handOff);
        } else if constexpr (std::is_same_v<T, input::MouseRel>) {
          backlog->move(InputBacklog::Relative{m.dx, m.dy}, context.handOff);
        } else if constexpr (std::is_same_v<T, input::MouseButton>) {
          // `m` is captured by value because the work may run after the message is gone.
          onInjector(
              [m](InputInjector& injector) { injector.button(m.button, m.down, m.clickCount); });
        } else if constexpr (std::is_same_v<T, input::Scroll>) {
          onInjector([m](InputInjector& injector) {
            // The smoother is created on first use and belongs to the injector's queue, so it is
            // only fetched inside the posted work.
            injector.scrollSmoother().receive(m.dx, m.dy, m.phase, m.momentum);
          });
        } else if constexpr (std::is_same_v<T, input::Key>) {
          backlog->post(
              [m](InputInjector& injector) { injector.key(m.code, m.down, m.flags, m.repeating); },
              context.handOff, 1, isPasteChord(m));
        } else if constexpr (std::is_same_v<T, input::Gesture>) {
          onInjector([m](InputInjector& injector) { injector.gesture(m.kind, m.phase, m.value); });
        } else if constexpr (std::is_same_v<T, input::Action>) {
          if (m.action) {
            // A press and a release, when the action is a key.
            onInjector([a = *m.action](InputInjector& injector) { injector.perform(a); }, 2);
          }
        } else if constexpr (std::is_same_v<T, input::Text>) {
          backlog->type(m.text, context.handOff);
        } else if constexpr (std::is_same_v<T, input::Release>) {
          onInjector([id = context.sessionId](InputInjector& injector) {
            // Checked when the work runs, not when it is posted: if another session has taken the
            // input over meanwhile, its held keys and buttons must not be let go.
            if (injector.owner() == id) injector.releaseAll();
          });
        } else if constexpr (std::is_same_v<T, input::ClipboardText>) {
          // Goes straight to the host, not through the backlog, and carries no hand-off token.
          context.host->setClipboard(m.text);
        } else if constexpr (std::is_same_v<T, input::ClipboardImage>) {
          context.host->setClipboardImage(m.image);
        } else if constexpr (std::is_same_v<T, input::Paste>) {
          // The paste waits on the main queue: the count falls once it has been done there.
          context.host->paste(m.text, m.thenReturn, {context.sessionId, context.handOff});
        } else if constexpr (std::is_same_v<T, input::Unlock>) {
          startUnlock(m.password, context, backlog);
        } else if constexpr (std::is_same_v<T, input::Refused>) {
          // Logs the type and size but never the content, since a refused record may hold a
          // password.
          Log::info("session " + context.remote + ": " + std::string(typeName(m.type)) +
                    " record of " + std::to_string(m.size) + " bytes refused (too long)");
        }
      },
      message);
}

}  // namespace tessaranth
