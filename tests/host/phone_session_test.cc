// The phone screen end to end inside the process: the host controller and its sessions, the
// control, the one phone video with the real decoding layer, and a fake phone app that shares
// the video tests' pattern and answers unlocks.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/phone_control_fixture.h"
#include "support/recording_picture_sink.h"
#include "support/video_clip.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using Kind = PhoneScreen::Kind;

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class PhoneSessionTest : public PhoneControlTest {};

TEST_F(PhoneSessionTest, ShowingThePhoneSharesItsScreenIntoThePicture) {
  realLayer = true;
  makeControl();
  auto sink = std::make_shared<RecordingPictureSink>(ScreenSize{96, 160});
  layer->setSink(sink);
  Phone phone = linkPhone(kA);
  report(phone, {{"supported", true}, {"control", true}});
  ASSERT_EQ(screen(), PhoneScreen(Kind::ready));

  control->showPhone();
  run();
  const auto shares = sent(phone, MsgType::phoneShare);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.front(), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(phoneState().sharing);
  EXPECT_EQ(screen(), PhoneScreen(Kind::sharing));
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->configs.size(), 1u) << "the window takes the phone's video shape";
  // The new configuration starts the video afresh, which asks the phone for a key frame.
  EXPECT_FALSE(phone.phone->messages(MsgType::phoneKeyframe).empty());

  // Each key frame request sends the clip from its first (key) frame again; then frames 1 to 5.
  phone.phone->sendFrames(5);
  run();
  // Decoding runs on the layer's own thread: wait for the last frame's picture.
  const Bgrx last = videoPattern(96, 160, 5);
  for (int i = 0; i < 1000; ++i) {
    auto shown = sink->latest();
    if (shown && psnr(*shown, last) >= 30.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto picture = sink->latest();
  ASSERT_NE(picture, nullptr);
  EXPECT_GE(psnr(*picture, last), 30.0);
  const auto centres = cornerCentres(96, 160);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    EXPECT_LE(colourDistance(*picture, centres[i].first, centres[i].second, kCornerColours[i]), 24)
        << "corner " << i;
  }
  EXPECT_EQ(sink->aliased(), 0u);
}

TEST_F(PhoneSessionTest, AnUnlockWithRememberIsKeptOnceThePhoneAcceptsIt) {
  makeControl();
  FakePhone::Script script;
  script.secret = "1234";
  Phone phone = linkPhone(kA, "Pixel", script);
  report(phone, {{"supported", true},
                 {"locked", true},
                 {"secure", true},
                 {"unlock", true},
                 {"name", "Ada's Pixel"}});

  control->unlockPhone(std::string("0000"), true);
  run();
  EXPECT_TRUE(store->secrets.empty());
  control->unlockPhone(std::string("1234"), true);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock), (std::vector<Bytes>{bytes("0000"), bytes("1234")}));
  EXPECT_EQ(store->secrets, (std::map<std::string, std::string>{{kA, "1234"}}));
  EXPECT_EQ(store->names.at(kA), "Ada's Pixel");
  EXPECT_FALSE(phoneState().locked);

  // Next time nothing needs typing.
  report(phone, {{"locked", true}});
  control->unlockPhone(std::nullopt, false);
  run();
  EXPECT_EQ(sent(phone, MsgType::phoneUnlock).back(), bytes("1234"));
  EXPECT_FALSE(phoneState().locked);
}

TEST_F(PhoneSessionTest, ATakeOverBySecondPhoneDropsTheSecretWaitingToBeKept) {
  makeControl();
  FakePhone::Script quiet;
  quiet.answersUnlocks = false;
  Phone first = linkPhone(kA, "First", quiet);
  report(first, {{"supported", true}, {"locked", true}, {"secure", true}});
  control->unlockPhone(std::string("1234"), true);
  run();
  ASSERT_EQ(sent(first, MsgType::phoneUnlock), std::vector<Bytes>{bytes("1234")});

  Phone second = linkPhone(kB, "Second", quiet);
  ASSERT_EQ(controller->active(), second.session);
  report(second, {{"supported", true}, {"locked", true}, {"secure", true}});
  // An answer the second phone was never asked for changes nothing.
  second.phone->sendUnlockResult("ok");
  run();
  EXPECT_TRUE(store->secrets.empty());
  // Its own attempt goes out at once.
  control->unlockPhone(std::string("5678"), false);
  run();
  EXPECT_EQ(sent(second, MsgType::phoneUnlock), std::vector<Bytes>{bytes("5678")});
}

}  // namespace
}  // namespace tessaranth::test
