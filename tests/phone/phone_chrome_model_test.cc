/*
 * Checks how the phone window's model starts and how showingPicture() and showingLock() follow
 * from the fields set on it. The tests assign fields and then read the flags with no refresh call
 * between, so the flags must answer from the current fields. The two are worked out separately:
 * both can be off, and both can be on.
 */
#include "phone/phone_chrome_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tessaranth {
namespace {

using Kind = PhoneScreen::Kind;

TEST(PhoneChromeModelTest, StartsAsAWindowThatAskedThePhone) {
  PhoneChromeModel model;
  EXPECT_EQ(*model.screen, PhoneScreen(Kind::requesting));
  EXPECT_TRUE(*model.linked);
  EXPECT_TRUE(*model.control);
  EXPECT_EQ(*model.name, "Phone");
  EXPECT_EQ(*model.radii, std::vector<double>(4, 0.0));
  EXPECT_FALSE(model.lastEnded->has_value());
  EXPECT_FALSE(model.showingPicture());
  EXPECT_FALSE(model.showingLock());
}

TEST(PhoneChromeModelTest, TheDerivedFlags) {
  struct Case {
    const char* what;
    std::function<void(PhoneChromeModel&)> setUp;
    bool picture;
    bool lock;
  };
  // Each case gets a new model, so a row such as "then locked" calls this itself instead of
  // building on the row before it.
  auto sharingWithVideo = [](PhoneChromeModel& m) {
    m.screen = PhoneScreen(Kind::sharing);
    m.hasVideo = true;
  };
  const Case cases[] = {
      {"new model", [](PhoneChromeModel&) {}, false, false},
      {"sharing with a picture", sharingWithVideo, true, false},
      {"then locked",
       [&](PhoneChromeModel& m) {
         sharingWithVideo(m);
         m.locked = true;
       },
       false, true},
      {"ended for the lock while locked",
       [&](PhoneChromeModel& m) {
         sharingWithVideo(m);
         m.locked = true;
         m.screen = PhoneScreen::ended("locked");
       },
       false, true},
      {"ended as denied while locked",
       [](PhoneChromeModel& m) {
         // Once the session has ended, a locked phone is not enough to show the lock: the reason
         // must be "locked" too, in exactly that case, as the last row shows.
         m.locked = true;
         m.screen = PhoneScreen::ended("denied");
       },
       false, false},
      {"not linked",
       [&](PhoneChromeModel& m) {
         sharingWithVideo(m);
         m.unlocking = true;
         // A lost link overrides the sharing, picture and unlocking set above.
         m.linked = false;
       },
       false, false},
      {"unlocking an unlocked phone",
       [&](PhoneChromeModel& m) {
         sharingWithVideo(m);
         // Unlocking raises the lock flag by itself and, unlike locked, leaves the picture flag
         // on.
         m.unlocking = true;
       },
       true, true},
      {"sharing before the first picture",
       [](PhoneChromeModel& m) { m.screen = PhoneScreen(Kind::sharing); }, false, false},
      {"ended as Locked in another case",
       [](PhoneChromeModel& m) {
         m.locked = true;
         m.screen = PhoneScreen::ended("Locked");
       },
       false, false},
  };
  for (const auto& c : cases) {
    PhoneChromeModel model;
    c.setUp(model);
    EXPECT_EQ(model.showingPicture(), c.picture) << c.what;
    EXPECT_EQ(model.showingLock(), c.lock) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth
