// The whole road to pairing through the real program on a desktop with a window manager: the
// host shows its window, the QR code on the screen carries the link, a phone pairs with the code
// in it, and once the phone is linked the code is gone and the header's light is green.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"
#include "support/child_process.h"
#include "support/host_process_rig.h"
#include "support/host_window_watch.h"
#include "support/screen_shot.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "support/x_window_probe.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

class MainWindowWmTest : public ::testing::Test {
 protected:
  MainWindowWmTest() {
    rig.emptyStore();
    setenv("TESSARANTH_VERBOSE", "1", 1);
    // Two columns (from a content width of 880), so that the pairing card stands at the top of
    // the right one beside the setup panel; at scale 2 a QR module is about 5 pixels.
    setenv("TESSARANTH_SHOW_WINDOW", "1000x760", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    unsetenv("QT_QPA_PLATFORM");
  }
  ~MainWindowWmTest() override {
    unsetenv("TESSARANTH_SHOW_WINDOW");
    unsetenv("QT_SCALE_FACTOR");
  }

  // The host with its log lines on the output the test reads.
  std::optional<ChildProcess> startHost() {
    return ChildProcess::spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", TESSARANTH_EXECUTABLE});
  }

  std::optional<XRect> mapped(std::uint32_t window, int width, int height) {
    return viewableAt(x->raw(), x->root(), window, width, height);
  }

  // The window's pixels now, kept as a PNG under `name` beside the test's other output.
  ScreenShot grab(const XRect& area, const std::string& name) {
    auto shot = ScreenShot::grab(*grabber, area);
    if (!shot) return {};
    shot->save(testArtefacts() / (name + ".png"));
    return *shot;
  }

  // The pairing link that zbarimg reads in the PNG `name`; nothing when there is none.
  static std::optional<std::string> decode(const std::string& name) {
    return pairingLinkIn(testArtefacts() / (name + ".png"));
  }

  // Whether a pixel near the header's light (at 2x: the light's centre is about 28, 49 points
  // into the window) has `colour`.
  static bool lightIs(const ScreenShot& shot, int r, int g, int b) {
    for (int y = 2 * 36; y < 2 * 64 && y < shot.height; ++y) {
      for (int px = 2 * 20; px < 2 * 36 && px < shot.width; ++px) {
        const std::uint32_t p = shot.rgb(px, y);
        if (std::abs(static_cast<int>(p >> 16) - r) < 12 &&
            std::abs(static_cast<int>((p >> 8) & 0xff) - g) < 12 &&
            std::abs(static_cast<int>(p & 0xff) - b) < 12) {
          return true;
        }
      }
    }
    return false;
  }

  WmDisplayLock lock;
  HostProcessRig rig{HostProcessRig::Display::xvfbWm};
  std::unique_ptr<XConnection> x = wmConnection();
  std::unique_ptr<XScreenGrabber> grabber = wmScreenGrabber();
};

TEST_F(MainWindowWmTest, PairsWithTheCodeOnScreen) {
  auto host = startHost();
  ASSERT_TRUE(host);
  std::string seen;
  const auto window = mainWindowId(*host, seen);
  ASSERT_TRUE(window) << "no \"main window\" line in:\n" << seen;
  const auto area = mapped(*window, 2000, 1520);
  ASSERT_TRUE(area) << "the window never mapped";
  ASSERT_EQ(area->width, 2000);
  ASSERT_EQ(area->height, 1520);

  // The QR code on the screen holds the pairing link.
  std::optional<std::string> link;
  ScreenShot before;
  for (int attempt = 0; attempt < 50 && !link; ++attempt) {
    before = grab(*area, "main-window-code");
    link = decode("main-window-code");
    if (!link) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(link) << "no pairing link in a QR code on the screen";
  const auto at = link->find("&c=");
  ASSERT_NE(at, std::string::npos) << *link;
  const std::string code = link->substr(at + 3, link->find('&', at + 3) - (at + 3));
  EXPECT_EQ(code.size(), 8u) << code;
  EXPECT_TRUE(lightIs(before, 0xFF, 0x8A, 0x3D)) << "the header's light is not amber";

  // The phone pairs with that code, comes back with its key and introduces itself.
  auto queue = SerialQueue::make("test.phone");
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0);
  auto phone = TestPeer::make(FramedConnection::make(fd, queue), queue);
  TestPeer::Options options;
  phone->pair(code, options);
  ASSERT_TRUE(
      phone->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 10s));
  ASSERT_TRUE(phone->state().established) << phone->state().error.value_or("closed");
  ASSERT_TRUE(phone->waitFor(
      [](const TestPeer::State& s) {
        for (const auto& record : s.records) {
          if (record.type == static_cast<std::uint8_t>(MsgType::paired)) return true;
        }
        return false;
      },
      10s));
  Bytes key;
  for (const auto& record : phone->state().records) {
    if (record.type == static_cast<std::uint8_t>(MsgType::paired) && record.payload.size() >= 32) {
      key.assign(record.payload.begin(), record.payload.begin() + 32);
    }
  }
  ASSERT_EQ(key.size(), 32u);
  phone->close();

  const int again = connectWhenListening(rig.port);
  ASSERT_GE(again, 0);
  auto returning = TestPeer::make(FramedConnection::make(again, queue), queue);
  returning->resume(key, rig.hostId, options);
  ASSERT_TRUE(
      returning->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 10s));
  ASSERT_TRUE(returning->state().established);
  returning->keepAlive();
  returning->sendRecord(MsgType::clientInfo,
                        jsonData(JsonValue{{"client", "phone"}, {"name", "Test Phone"}}));

  // Linked: no code on the screen any more, and a green light.
  bool linkedOnScreen = false;
  for (int attempt = 0; attempt < 50 && !linkedOnScreen; ++attempt) {
    const ScreenShot after = grab(*area, "main-window-linked");
    linkedOnScreen = !decode("main-window-linked") && lightIs(after, 0x47, 0xC9, 0x78);
    if (!linkedOnScreen) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(linkedOnScreen) << "the pairing link is still shown or the light is not green";

  returning->close();
  expectCleanExit(*host, 15s);
}

TEST_F(MainWindowWmTest, AtAnyScaleTheWindowStaysOnTheScreen) {
  // At scale 3 the screen is 853 × 533 points, less than the window's 600 × 780.
  setenv("QT_SCALE_FACTOR", "3", 1);
  setenv("TESSARANTH_SHOW_WINDOW", "1", 1);
  auto host = startHost();
  ASSERT_TRUE(host);
  std::string seen;
  const auto window = mainWindowId(*host, seen);
  ASSERT_TRUE(window) << "no \"main window\" line in:\n" << seen;
  XWindowProbe probe(testWmDisplay());
  const XRect screen{0, 0, x->monitors().at(0).width, x->monitors().at(0).height};

  // The frame the window manager draws around the window, title bar included.
  const auto frame = [&]() -> std::optional<XRect> {
    if (!probe.viewable(*window)) return std::nullopt;
    const auto client = probe.clientArea(*window);
    const std::vector<std::uint32_t> extents = probe.items(*window, "_NET_FRAME_EXTENTS");
    if (!client || extents.size() != 4) return std::nullopt;
    const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
    const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
    return XRect{client->x - left, client->y - top, client->width + left + right,
                 client->height + top + bottom};
  };
  const auto inside = [&](const XRect& r) {
    return r.x >= screen.x && r.y >= screen.y && r.x + r.width <= screen.x + screen.width &&
           r.y + r.height <= screen.y + screen.height;
  };
  std::optional<XRect> last;
  const bool fits = XWindowProbe::waitFor(
      [&] {
        last = frame();
        return last && inside(*last);
      },
      20s);
  EXPECT_TRUE(fits) << "frame "
                    << (last ? std::to_string(last->x) + "," + std::to_string(last->y) + " " +
                                   std::to_string(last->width) + "x" + std::to_string(last->height)
                             : std::string("never seen"))
                    << " on a screen of " << screen.width << "x" << screen.height;
  // It was made smaller to fit, not left at its size.
  ASSERT_TRUE(last);
  EXPECT_LT(last->height, 780 * 3);

  const auto status = host->terminateWith(SIGTERM, 15s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
}

}  // namespace
}  // namespace tessaranth::test
