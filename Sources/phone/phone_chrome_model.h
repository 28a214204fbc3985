#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/published.h"
#include "phone/phone_screen.h"

namespace tessaranth {

// The one observable state of a phone window: the window controller feeds it from the phone's
// state, the link and the unlock progress; the frame view and the overlays read it and
// re-render on change. `showingPicture` and `showingLock` are the single source of truth for
// whether the live picture shows and whether the lock card is due; they are computed on every
// read. Each field notifies on change only (Published), where observable properties announce
// every assignment: the window's writers assign only changed values, so observers see the same.
// Main queue only; no lock.
class PhoneChromeModel {
 public:
  Published<PhoneScreen> screen{PhoneScreen(PhoneScreen::Kind::requesting)};
  Published<bool> linked{true};
  // The link dropped while the phone was sharing and the window waits for it to return.
  Published<bool> relinking{false};
  // The reason of the last ended share, for the status card's wording.
  Published<std::optional<std::string>> lastEnded;
  Published<std::string> name{"Phone"};
  // The phone lets this computer drive it; false shows the view-only notice.
  Published<bool> control{true};
  Published<bool> pinned{false};
  Published<bool> hover{false};
  // A picture arrived since the current share began.
  Published<bool> hasVideo{false};
  // A picture arrived at least once in this window's life.
  Published<bool> hadVideo{false};
  // The screen's corner radii in points: top-left, top-right, bottom-right, bottom-left.
  Published<std::vector<double>> radii{std::vector<double>(4, 0.0)};
  // How far the camera cutouts reach into the screen from each edge, in points: left, top,
  // right, bottom (0 where none lies); a card's words keep out of it.
  Published<std::vector<double>> cutoutInsets{std::vector<double>(4, 0.0)};
  Published<bool> locked{false};
  // The lock needs a PIN, password or pattern; false: the phone only has to be woken.
  Published<bool> secure{false};
  Published<bool> canUnlock{false};
  Published<bool> unlocking{false};
  Published<std::optional<std::string>> unlockError;
  // An unlock secret for this phone is stored in the keyring.
  Published<bool> remembered{false};
  // The keyring could not give the remembered secret: the lock card asks for it to be typed.
  Published<bool> rememberedUnreadable{false};
  // The keyring can keep an unlock secret; false turns the lock card's remember option off.
  Published<bool> canRemember{false};
  // What the keyring did not do, and why: the last secret the user asked to remember was not
  // kept, or the remembered one was not forgotten.
  Published<std::optional<std::string>> notRemembered;
  Published<bool> startsItself{false};

  PhoneChromeModel() = default;
  PhoneChromeModel(const PhoneChromeModel&) = delete;
  PhoneChromeModel& operator=(const PhoneChromeModel&) = delete;

  // The live picture is on screen.
  bool showingPicture() const {
    return screen->kind() == PhoneScreen::Kind::sharing && *linked && *hasVideo && !*locked;
  }
  // The toolbar is due: the pointer hovers the live picture.
  bool toolbarShown() const { return *hover && showingPicture(); }
  // The lock card is due: linked, locked or unlocking, and sharing or ended for the lock.
  bool showingLock() const {
    bool lockScreen = screen->kind() == PhoneScreen::Kind::sharing ||
                      (screen->kind() == PhoneScreen::Kind::ended &&
                       screen->reason() == PhoneScreen::Reason::locked);
    return *linked && (*locked || *unlocking) && lockScreen;
  }
};

}  // namespace tessaranth
