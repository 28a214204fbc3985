/*
 * Parses text lines into calls on the host's actions. run() tests a line against one command after
 * another; the helpers for window following and the image clipboard return false when the line is
 * not theirs to handle, and it then falls through to the phone window's own debug commands.
 * Session, window and locator are fetched anew for the commands that use them, so a line acts on
 * what is live at that moment. The interpreter itself keeps no state between lines.
 */
#include "host/phone_pipe_interpreter.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/png_encoder.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// A whole decimal number of type T: an optional sign ("+", and "-" for signed types), then
// digits only, within T's range.
template <typename T>
std::optional<T> decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // An unsigned type refuses any minus sign, even "-0".
    if (negative && !std::numeric_limits<T>::is_signed) return std::nullopt;
    text.remove_prefix(1);
  }
  // A sign without digits is not a number.
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // from_chars takes neither spaces nor a plus sign, and for an unsigned value no minus either, so
  // "+-5" fails here. The end check refuses trailing text such as "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive one: for a 32-bit type the limit is
    // 2147483648, so "-2147483648" parses and "-2147483649" does not.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    // Negated in 64 bits, because 2147483648 itself does not fit a 32-bit signed type.
    return static_cast<T>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

// The pieces between single spaces, empty ones dropped.
std::vector<std::string> pieces(std::string_view text, char separator) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator find gives npos; the clamp makes the rest of the text the last
    // piece. "a||b" split at '|' gives "a" and "b".
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) found.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return found;
}

std::string_view kindName(PhoneScreen::Kind kind) {
  switch (kind) {
    case PhoneScreen::Kind::ended:
      return "ended";
    case PhoneScreen::Kind::notLinked:
      return "notLinked";
    case PhoneScreen::Kind::reachable:
      return "reachable";
    case PhoneScreen::Kind::reaching:
      return "reaching";
    case PhoneScreen::Kind::connecting:
      return "connecting";
    case PhoneScreen::Kind::unsupported:
      return "unsupported";
    case PhoneScreen::Kind::ready:
      return "ready";
    case PhoneScreen::Kind::requesting:
      return "requesting";
    case PhoneScreen::Kind::asking:
      return "asking";
    case PhoneScreen::Kind::sharing:
      return "sharing";
  }
  return "notLinked";
}

}  // namespace

// run() dereferences the state without a check, so a missing one is refused here, once.
PhonePipeInterpreter::PhonePipeInterpreter(Actions actions) : actions_(std::move(actions)) {
  if (!actions_.state) throw std::invalid_argument("PhonePipeInterpreter needs the host state");
}

std::string PhonePipeInterpreter::screenText(const PhoneScreen& screen) {
  std::string text(kindName(screen.kind()));
  if (screen.kind() == PhoneScreen::Kind::ended) text += "(\"" + screen.reason() + "\")";
  return text;
}

std::string PhonePipeInterpreter::transferLine(const FileItem& item) {
  std::string state(caseName(item.state.kind));
  if (item.state.kind == FileItem::State::Case::failed) {
    // The failure text is made printable before it enters the log, as the name below is.
    state += "(\"" + printable(item.state.text) + "\")";
  }
  // A received file's name is the phone's choice: it enters the line bounded and printable.
  return std::string("files: ") + (item.toPhone ? "→" : "←") + " " + printable(item.name) + " " +
         state + " " + std::to_string(item.done) + "/" + std::to_string(item.size);
}

std::shared_ptr<ServiceLink> PhonePipeInterpreter::session() const {
  return actions_.session ? actions_.session() : nullptr;
}

void PhonePipeInterpreter::run(const std::string& line) const {
  // Calling an empty std::function throws, so an unset action is skipped here.
  const auto call = [](const std::function<void()>& action) {
    if (action) action();
  };
  const auto window = [this]() -> std::shared_ptr<PhoneWindowPort> {
    return actions_.window ? actions_.window() : nullptr;
  };
  const HostState& state = *actions_.state;

  if (line == "log") {
    // The line is logged even without a source of statistics, with nothing after the prefix.
    Log::info("phone: " + (actions_.lastStats ? actions_.lastStats() : std::string()));
    return;
  }
  if (line == "show") return call(actions_.showPhone);
  if (line == "disconnect") return call(actions_.disconnect);
  if (line == "close") {
    if (auto open = window()) open->debug("closebutton");
    return;
  }
  if (line == "stop") return call(actions_.stopPhone);
  if (line == "state") {
    const auto open = window();
    // The window number is 0 when no window is open.
    Log::info("phone screen: " + screenText(state.phoneScreen.get()) + " window " +
              std::to_string(open ? open->windowNumber() : 0));
    return;
  }
  // The space in the prefix keeps a word such as "unlocked" from matching and lets it go on to the
  // window.
  if (line == "unlock" || startsWith(line, "unlock ")) {
    // The line holds the secret: it goes to the control only, never to a log line.
    std::vector<std::string> words = pieces(line, ' ');
    std::optional<std::string> secret;
    // "unlock 1234 remember" gives the secret 1234 and remember on; "unlock" alone passes no
    // secret, which is different from passing an empty one. Words are split at spaces, so a secret
    // containing a space cannot be given here.
    if (words.size() > 1) secret = std::move(words[1]);
    const bool remember = words.size() > 2 && words[2] == "remember";
    if (actions_.unlockPhone) actions_.unlockPhone(std::move(secret), remember);
    return;
  }
  if (line == "forget") return call(actions_.forgetPhoneUnlock);
  // Returns only when the number parsed; "follow x" goes on down the list and ends at the window.
  if (startsWith(line, "follow ") && follow(line.substr(7))) return;
  if (startsWith(line, "followapp ") && followApp(line.substr(10))) return;
  if (startsWith(line, "macclip ")) {
    // Everything after the prefix is sent byte for byte, inner and trailing spaces included.
    const std::string rest = line.substr(8);
    if (auto live = session())
      live->sendAsync(MsgType::clipboardOut, Bytes(rest.begin(), rest.end()));
    return;
  }
  if (line == "macimage" && macImage()) return;
  if (startsWith(line, "send ")) {
    std::vector<std::filesystem::path> files;
    // Paths are separated by '|', so they may contain spaces.
    for (auto& piece : pieces(std::string_view(line).substr(5), '|')) files.emplace_back(piece);
    if (actions_.sendFiles) actions_.sendFiles(std::move(files));
    return;
  }
  if (line == "cancel") {
    for (const FileItem& item : state.transfers.get()) {
      const auto kind = item.state.kind;
      // The first item still waiting, sending or saving is cancelled and the loop ends there; one
      // line cancels at most one transfer.
      if (kind != FileItem::State::Case::waiting && kind != FileItem::State::Case::sending &&
          kind != FileItem::State::Case::saving) {
        continue;
      }
      if (actions_.cancelTransfer) actions_.cancelTransfer(item.id);
      return;
    }
    return;
  }
  if (line == "files") {
    for (const FileItem& item : state.transfers.get()) Log::info(transferLine(item));
    return;
  }
  if (auto open = window()) open->debug(line);
}

// The result says whether the line was understood, not whether anything was followed: it is false
// only for a number that does not parse, and true when there is no session or locator.
bool PhonePipeInterpreter::follow(const std::string& rest) const {
  const std::optional<std::uint32_t> number = decimal<std::uint32_t>(rest);
  if (!number) return false;
  auto live = session();
  auto windows = actions_.windows ? actions_.windows() : nullptr;
  if (!live || !windows) return true;
  // The look-ups ask the window system, so they run on the locator's queue.
  std::weak_ptr<ServiceLink> weakSession = live;
  std::weak_ptr<AppWindowLocator> weakWindows = windows;
  // The task holds weak references, so a session or locator that goes away while it is queued is
  // not kept alive by it.
  windows->queue().async([weakSession, weakWindows, window = *number] {
    auto locator = weakWindows.lock();
    if (!locator) return;
    const std::vector<DisplayId> among = locator->pickableDisplays();
    // With fewer than two displays there is no other display to follow the window to.
    if (among.size() < 2) return;
    const auto frame = locator->windowFrame(window);
    if (!frame) return;
    const auto display = locator->displayFor(*frame, among);
    if (!display) return;
    // The session is locked only after the look-ups, just before it is used.
    if (auto target = weakSession.lock()) {
      target->follow(*display, frame->x, frame->y, frame->width, frame->height);
    }
  });
  return true;
}

// Like follow(), but the number is a signed process id, and finding the window is left to the
// session.
bool PhonePipeInterpreter::followApp(const std::string& rest) const {
  const std::optional<std::int32_t> pid = decimal<std::int32_t>(rest);
  if (!pid) return false;
  if (auto live = session()) live->follow(*pid, Duration::zero(), kFollowAppWait);
  return true;
}

bool PhonePipeInterpreter::macImage() const {
  const auto& link = actions_.state->link.get();
  // Without a link that takes images the line is handed on to the window instead of ending here.
  if (!link || !link->takesImages) return false;
  // A blank, fully transparent picture: enough to exercise the phone's image clipboard.
  const std::vector<std::uint8_t> blank(std::size_t(kImageSide) * kImageSide * 4, 0);
  auto png = encodePng(kImageSide, kImageSide, blank);
  if (!png) return false;
  if (auto live = session()) live->sendAsync(MsgType::clipboardImageOut, std::move(*png));
  return true;
}

}  // namespace tessaranth
