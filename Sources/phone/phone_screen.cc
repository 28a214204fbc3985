/*
 * Chooses the wording for a phone-screen state from its kind and, once a share has ended, its
 * reason. Title and detail switch on the kind first; the ended case breaks out to a second switch
 * on the reason, which endingOf() first turns from a string into an enum. The menu title derives
 * its ended wording from the button label, which ties those two methods together. Texts without
 * the phone's name are returned as views of string literals, so they stay valid after the object
 * is gone.
 */
#include "phone/phone_screen.h"

namespace tessaranth {

namespace {

// The ended share's reasons that the texts tell apart.
enum class Ending { denied, stopped, locked, noAnswer, unreachable, error, gone, other };

// Reduces the reason to a case the switches can use. The match is exact, so "Denied" or an empty
// reason falls through to other.
Ending endingOf(std::string_view reason) {
  using Reason = PhoneScreen::Reason;
  if (reason == Reason::denied) return Ending::denied;
  if (reason == Reason::stopped) return Ending::stopped;
  if (reason == Reason::locked) return Ending::locked;
  // Two reasons share one case, so a timeout and an unanswered request read the same everywhere.
  if (reason == Reason::timeout || reason == Reason::noAnswer) return Ending::noAnswer;
  if (reason == Reason::unreachable) return Ending::unreachable;
  if (reason == Reason::error) return Ending::error;
  if (reason == Reason::gone) return Ending::gone;
  return Ending::other;
}

// Reserves the summed length first, so the appends don't have to grow the string again. With two
// parts the third is empty and adds nothing.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return text;
}

}  // namespace

// Returns an owned string because most headlines contain the caller's name, which may not outlive
// the call.
std::string PhoneScreen::title(std::string_view phone) const {
  switch (kind_) {
    case Kind::notLinked:
      return "Your phone isn't linked";
    case Kind::reachable:
    case Kind::ready:
      return joined("Show ", phone, " here");
    case Kind::reaching:
      return joined("Reaching ", phone, "…");
    case Kind::connecting:
      return joined("Checking ", phone, "…");
    case Kind::unsupported:
      return joined("Not available on ", phone);
    case Kind::requesting:
      return joined("Asking ", phone, "…");
    case Kind::asking:
      return joined("Allow it on ", phone);
    case Kind::sharing:
      return joined(phone, " is on screen");
    // Without a default in this switch, a new kind that gets no case would fall into the ended
    // texts below.
    case Kind::ended:
      break;
  }
  switch (endingOf(reason_)) {
    case Ending::denied:
      return joined(phone, " said no");
    case Ending::stopped:
      return joined("Stopped on ", phone);
    case Ending::locked:
      return joined(phone, " is locked");
    case Ending::noAnswer:
    // The headline is shared, but the button label and the detail sentence keep the two endings
    // apart.
    case Ending::unreachable:
      return joined("No answer from ", phone);
    case Ending::error:
      return joined(phone, " couldn't share");
    case Ending::gone:
      return "Sharing ended";
    case Ending::other:
      break;
  }
  // Reached for a reason without a text of its own, the empty one included.
  return joined("Not showing ", phone);
}

std::string_view PhoneScreen::askTitle() const {
  // Any state other than ended gets the same label, whether or not asking makes sense in it.
  if (kind_ != Kind::ended) return "Show my phone";
  switch (endingOf(reason_)) {
    case Ending::denied:
    case Ending::noAnswer:
      return "Ask again";
    case Ending::unreachable:
    case Ending::error:
      return "Try again";
    // Covers stopped, locked, gone and other.
    default:
      return "Show phone again";
  }
}

std::string_view PhoneScreen::menuTitle() const {
  switch (kind_) {
    case Kind::reaching:
      return "Reaching Your Phone…";
    case Kind::requesting:
    case Kind::asking:
      return "Waiting for Your Phone…";
    case Kind::sharing:
      return "Show Phone Window";
    case Kind::ended:
      break;
    // Takes in notLinked, reachable, connecting, unsupported and ready. A new kind lands here
    // unnoticed, whereas in title() and detail() it would drop to the ended texts.
    default:
      return "Show Phone Screen";
  }
  // An ended share's menu item says what its button says.
  const auto ask = askTitle();
  // These compare the label's wording itself: if askTitle() is reworded and these strings are not,
  // the menu silently falls to the last line. For example, a denied share gives "Ask again" and so
  // "Ask Phone Again", while a stopped one matches neither and gives "Show Phone Again".
  if (ask == "Ask again") return "Ask Phone Again";
  if (ask == "Try again") return "Try Phone Screen Again";
  return "Show Phone Again";
}

// The name parameter is left unnamed because no sentence uses it.
std::string_view PhoneScreen::detail(std::string_view, bool control, bool startsItself) const {
  switch (kind_) {
    case Kind::notLinked:
      return "Open Vembarlow on the phone once. After that, show it from here any time it's on "
             "and online, without opening the app.";
    case Kind::reachable:
      return startsItself ? "It isn't linked right now: Vembarlow reaches it, and it starts by "
                            "itself."
                          : "It isn't linked right now: Vembarlow reaches it, then Android asks "
                            "you to tap Start on the phone.";
    case Kind::reaching:
      return startsItself ? "Vembarlow on the phone links by itself and starts showing it."
                          : "Vembarlow on the phone links by itself, then asks you to tap Start.";
    case Kind::connecting:
      return "A moment while it says what it can do.";
    case Kind::unsupported:
      return "Vembarlow on this phone doesn't show its screen on a computer.";
    case Kind::ready:
      return "Its screen, in its own frame in a window here. Your mouse and keyboard drive it.";
    case Kind::requesting:
      return "Vembarlow on the phone shows a prompt (or a notification, if it's closed).";
    case Kind::asking:
      // This choice depends on whether the phone starts by itself; the sharing sentence below
      // depends on control instead.
      return startsItself ? "Vembarlow on the phone is answering Android's prompt."
                          : "Tap Allow, then Start. Android asks every time, so nothing is shared "
                            "without you.";
    case Kind::sharing:
      return control ? "In its own window. Your mouse and keyboard drive it."
                     : "In its own window, view only: turn on Control in Vembarlow on the phone "
                       "to use it from here.";
    case Kind::ended:
      break;
  }
  switch (endingOf(reason_)) {
    case Ending::denied:
      return "Ask again when you're ready to tap Allow on the phone.";
    case Ending::stopped:
      return "Sharing was stopped on the phone. Show it again any time.";
    case Ending::locked:
      return "Unlock it from the phone window with its PIN, or on the phone: the picture comes "
             "back by itself.";
    case Ending::noAnswer:
      return "Nobody tapped Allow in time. Ask again with the phone in your hand.";
    case Ending::unreachable:
      return "It may be off or offline, or standing by is turned off on it. Open Vembarlow on the "
             "phone to link it.";
    case Ending::error:
      return "The phone couldn't capture its screen. Try again.";
    case Ending::gone:
      return "The link was away too long, so the phone stopped sharing.";
    case Ending::other:
      break;
  }
  // The general ending is worded as a stop made on this computer, so a new reason that means
  // something else needs a case of its own in endingOf() and here.
  return "You stopped it on this computer. Show it again any time.";
}

}  // namespace tessaranth
