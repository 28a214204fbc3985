#pragma once

#include <string>
#include <string_view>

namespace tessaranth {

// The phone-screen feature as the user sees it: whether the linked phone can show its screen
// here, is being asked, shows it, or stopped and why; with every text that presents a state (a
// headline, the menu item's title, the ask button's label and an explanatory sentence). The host
// controller computes and publishes it; the menus, the main window's phone panel and the phone
// window only read the texts. A plain value; its users read it on the main queue.
class PhoneScreen {
 public:
  enum class Kind {
    ended,        // the last share ended, for reason()
    notLinked,    // no phone is linked and none can be reached
    reachable,    // the paired phone is not linked but the relay can reach it
    reaching,     // this computer is waking the phone and waits for it to link
    connecting,   // the phone is linked and has not yet said what it can do
    unsupported,  // the linked phone cannot show its screen on a computer
    ready,        // linked, can share, not sharing
    requesting,   // the phone was asked for its screen; no answer yet
    asking,       // the phone shows Android's permission prompt
    sharing,      // the phone's screen is shown here
  };

  // The reasons of an ended share that have texts of their own; any other reason (the empty one
  // included) is valid and gets the general texts. Compared exactly.
  struct Reason {
    static constexpr std::string_view denied = "denied";
    static constexpr std::string_view stopped = "stopped";
    static constexpr std::string_view locked = "locked";
    static constexpr std::string_view timeout = "timeout";
    static constexpr std::string_view noAnswer = "noAnswer";
    static constexpr std::string_view unreachable = "unreachable";
    static constexpr std::string_view error = "error";
    static constexpr std::string_view gone = "gone";
  };

  // A state without a reason; `Kind::ended` this way has the empty reason.
  explicit PhoneScreen(Kind kind = Kind::notLinked) : kind_(kind) {}
  static PhoneScreen ended(std::string reason) {
    PhoneScreen screen(Kind::ended);
    screen.reason_ = std::move(reason);
    return screen;
  }

  Kind kind() const { return kind_; }
  // The reason of an ended share; empty for every other state.
  const std::string& reason() const { return reason_; }

  // The headline, with the phone's name inserted unchanged.
  std::string title(std::string_view phone) const;
  // The title of the menu item that shows the phone.
  std::string_view menuTitle() const;
  // The label of the button that asks the phone to share.
  std::string_view askTitle() const;
  // The explanatory sentence. The name appears in none of them; `control` (the phone accepts
  // this computer's input) matters only while sharing, `startsItself` (the phone starts sharing
  // without a tap) only while reachable, reaching or asking.
  std::string_view detail(std::string_view phone, bool control, bool startsItself) const;

  // Same kind, and for an ended share the same reason.
  bool operator==(const PhoneScreen&) const = default;

 private:
  Kind kind_;
  std::string reason_;
};

}  // namespace tessaranth
