// Two running programs, end to end: a host on the plain server (the screen it captures, with its
// main window showing the pairing code) and a viewer on the window-manager server. The viewer
// pairs with the code read off the host's screen, through a proxy the test can cut; it shows the
// host's screen, sends keys and clicks, shares the clipboard and files both ways, repairs its link
// after a cut, ends with END on SIGTERM and resumes after a restart without pairing again. Every
// step waits at most 30 s; the programs' logs and the last grabs stay as artefacts on failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"
#include "support/child_process.h"
#include "support/code_pairing.h"
#include "support/host_log.h"
#include "support/host_window_watch.h"
#include "support/screen_painter.h"
#include "support/screen_shot.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_keyring.h"
#include "support/test_windows_process.h"
#include "support/x_clipboard_peer.h"
#include "support/x_test_client.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The longest any one step waits for what it expects.
constexpr auto kStep = 30s;

// X key codes (evdev + 8) of the keys the test types on the viewer's display.
constexpr int kControl = 37;
constexpr int kTab = 23;
constexpr int kReturn = 36;
constexpr int kSpace = 65;
constexpr int kKeyA = 38;
constexpr int kKeyV = 55;

// The plain server's screen (scripts/test-xvfb.sh), which the host captures.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The pattern on the host's screen: a backdrop and a block in each corner, in colours the
// programs' own windows do not use. The host's main window covers some of it; the blocks it
// does not cover are the ones compared.
constexpr std::uint32_t kBackdrop = 0x3c8cc8;
struct Block {
  XRect area;
  std::uint32_t rgb;
};
constexpr Block kBlocks[] = {
    {{40, 40, 360, 240}, 0xd03030},
    {{1520, 40, 360, 240}, 0xe0c020},
    {{40, 800, 360, 240}, 0x30b040},
    {{1520, 800, 360, 240}, 0xc040c0},
};
// What the blocks turn to while the link is cut: a picture that returns shows them so.
constexpr std::uint32_t kSecondColours[] = {0x30b040, 0xc040c0, 0xd03030, 0xe0c020};

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

bool overlaps(const XRect& a, const XRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ViewerEndToEndWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zbarimg")) << "zbarimg (zbar-tools) is missing";
    wmGrabber_ = wmScreenGrabber();

    painter_ = std::make_unique<ScreenPainter>(plain_);
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) colours_[i] = kBlocks[i].rgb;
    paintScreen();
    // The pointer stays clear of the blocks: the host draws its cursor into the picture.
    painter_->warpPointer(kScreenWidth / 2, kScreenHeight - 10);
    painter_->sync();

    ASSERT_NO_FATAL_FAILURE(programs_.startHost());
    ASSERT_NO_FATAL_FAILURE(programs_.startViewer());
  }

  void TearDown() override { programs_.keepArtefactsOnFailure(); }

  // The pattern, drawn again whenever a window over it went (the painter keeps no picture).
  void paintScreen() {
    painter_->fill(0, 0, kScreenWidth, kScreenHeight, kBackdrop);
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) {
      const XRect& area = kBlocks[i].area;
      painter_->fill(area.x, area.y, area.width, area.height, colours_[i]);
    }
    painter_->sync();
  }

  // A top-level window of the running viewer whose title is `title`.
  std::optional<std::uint32_t> viewerWindow(const std::string& title) {
    std::optional<std::uint32_t> found;
    waitUntil(
        [&] {
          for (std::uint32_t window : wm_.items(wm_.root(), "_NET_CLIENT_LIST")) {
            if (wm_.items(window, "_NET_WM_PID") ==
                    std::vector<std::uint32_t>{
                        static_cast<std::uint32_t>(programs_.viewer->pid())} &&
                wm_.bytes(window, "_NET_WM_NAME") == title && wm_.viewable(window)) {
              found = window;
              return true;
            }
          }
          return false;
        },
        kStep);
    return found;
  }

  // Activates `window` as a pager would and waits until it has the keyboard.
  bool activate(std::uint32_t window) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      // Asked again each second: a window manager may drop a request made during another change.
      wm_.sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
      if (waitUntil([&] { return wm_.inputFocus() == window; }, 1s)) return true;
    }
    return false;
  }

  // Puts `text` on the viewer display's clipboard, activates the connect window and pastes it
  // into the link field (which has the keyboard when the window shows), then pairs: Tab to the
  // code field, Return.
  void pasteLink(const std::string& text) {
    const auto connect = viewerWindow("Connect to a Computer");
    ASSERT_TRUE(connect) << "the viewer's connect window never showed";
    wmClipboard_.own(
        {{"UTF8_STRING", std::vector<std::uint8_t>(text.begin(), text.end())},
         {"text/plain;charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())}});
    ASSERT_TRUE(activate(*connect)) << "the connect window never took the keyboard";
    wm_.typeKey(kKeyV, {kControl});
    wm_.typeKey(kTab);
    wm_.typeKey(kReturn);
  }

  // The viewer window's picture: the part of its grab the host's backdrop spans.
  std::optional<ScreenShot> grabViewer(std::uint32_t window, XRect& picture) {
    const auto area = wm_.clientArea(window);
    if (!area) return std::nullopt;
    const XRect rect{area->x, area->y, area->width, area->height};
    auto shot = ScreenShot::grab(*wmGrabber_, rect);
    if (!shot) return std::nullopt;
    shot->save(files_ / "viewer-window.png");
    int left = shot->width, top = shot->height, right = -1, bottom = -1;
    for (int y = 0; y < shot->height; ++y) {
      for (int x = 0; x < shot->width; ++x) {
        if (!near(shot->rgb(x, y), kBackdrop, 24)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < left + 100 || bottom < top + 60) return std::nullopt;
    picture = XRect{left, top, right - left + 1, bottom - top + 1};
    lastPicture_ = picture;
    return shot;
  }

  // Whether the state card covers the picture: every uncovered block's middle, where the last
  // picture put it, shows darker than the block's colour.
  bool pictureCovered(std::uint32_t window) {
    const auto area = wm_.clientArea(window);
    if (!area) return false;
    const auto shot =
        ScreenShot::grab(*wmGrabber_, XRect{area->x, area->y, area->width, area->height});
    if (!shot) return false;
    shot->save(files_ / "viewer-window.png");
    auto brightness = [](std::uint32_t rgb) {
      return static_cast<int>((rgb >> 16) & 0xff) + static_cast<int>((rgb >> 8) & 0xff) +
             static_cast<int>(rgb & 0xff);
    };
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) {
      const XRect& block = kBlocks[i].area;
      if (overlaps(block, programs_.hostWindow)) continue;
      const int x =
          lastPicture_.x + (block.x + block.width / 2) * lastPicture_.width / kScreenWidth;
      const int y =
          lastPicture_.y + (block.y + block.height / 2) * lastPicture_.height / kScreenHeight;
      if (x >= shot->width || y >= shot->height) return false;
      if (brightness(shot->rgb(x, y)) * 10 > brightness(colours_[i]) * 7) return false;
    }
    return true;
  }

  // The lowest PSNR (dB) of the blocks the host's window leaves uncovered, each compared with
  // its colour inside its middle half as the viewer window shows it; nothing without a picture.
  std::optional<double> blockPsnr(std::uint32_t window) {
    XRect picture;
    const auto shot = grabViewer(window, picture);
    if (!shot) return std::nullopt;
    double lowest = 1000;
    int compared = 0;
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) {
      const Block block{kBlocks[i].area, colours_[i]};
      if (overlaps(block.area, programs_.hostWindow)) continue;
      const double sx = picture.width / static_cast<double>(kScreenWidth);
      const double sy = picture.height / static_cast<double>(kScreenHeight);
      const int x0 = picture.x + static_cast<int>((block.area.x + block.area.width / 4) * sx);
      const int x1 = picture.x + static_cast<int>((block.area.x + block.area.width * 3 / 4) * sx);
      const int y0 = picture.y + static_cast<int>((block.area.y + block.area.height / 4) * sy);
      const int y1 = picture.y + static_cast<int>((block.area.y + block.area.height * 3 / 4) * sy);
      double sum = 0;
      long count = 0;
      for (int y = y0; y < y1 && y < shot->height; ++y) {
        for (int x = x0; x < x1 && x < shot->width; ++x) {
          const std::uint32_t p = shot->rgb(x, y);
          for (int shift : {0, 8, 16}) {
            const double d = static_cast<double>((p >> shift) & 0xff) -
                             static_cast<double>((block.rgb >> shift) & 0xff);
            sum += d * d;
            ++count;
          }
        }
      }
      if (count == 0) return std::nullopt;
      const double mse = sum / static_cast<double>(count);
      lowest = std::min(lowest, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
      ++compared;
    }
    if (compared < 2) return std::nullopt;
    return lowest;
  }

  // The viewer window for the host, once it shows the host's pattern (PSNR ≥ 30 dB).
  void viewerShowsTheHost() {
    const auto window = viewerWindow("Test Host");
    ASSERT_TRUE(window) << "the viewer window never opened";
    viewerWindow_ = *window;
    std::optional<double> psnr;
    EXPECT_TRUE(waitUntil(
        [&] {
          psnr = blockPsnr(*window);
          return psnr && *psnr >= 30;
        },
        kStep))
        << "the viewer window never showed the host's pattern (lowest PSNR " << psnr.value_or(0)
        << " dB)";
  }

  // The viewer window's picture centre in root coordinates.
  std::optional<std::pair<int, int>> pictureCentre() {
    XRect picture;
    if (!grabViewer(viewerWindow_, picture)) return std::nullopt;
    const auto area = wm_.clientArea(viewerWindow_);
    if (!area) return std::nullopt;
    return std::make_pair(area->x + picture.x + picture.width / 2,
                          area->y + picture.y + picture.height / 2);
  }

  // A file of `size` random bytes in the test's folder.
  std::filesystem::path randomFile(const std::string& name, std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    files_.write(name, bytes);
    return files_ / name;
  }

  // Whether `folder` comes to hold a file named `name` with exactly the bytes of `original`.
  static bool arrives(const std::filesystem::path& folder, const std::string& name,
                      const std::filesystem::path& original) {
    const std::string expected = fileText(original);
    return waitUntil(
        [&] {
          std::error_code ignored;
          return std::filesystem::exists(folder / name, ignored) &&
                 fileText(folder / name) == expected;
        },
        kStep);
  }

  // Both locks for the whole test: the window-manager display, and the plain server's input,
  // where the host's window shows and the host posts what the viewer sends.
  WmDisplayLock wmLock_;
  XInputLock inputLock_;
  XClipboardLock clipboardLock_;
  std::string plain_ = testDisplay();
  TempFolder files_{"viewer-end-to-end"};
  std::unique_ptr<XScreenGrabber> wmGrabber_;
  XWindowProbe wm_{testWmDisplay()};
  XClipboardPeer wmClipboard_{testWmDisplay()};
  std::unique_ptr<ScreenPainter> painter_;
  // Whatever hangs, the programs go within the test's time.
  CodePairing programs_{TESSARANTH_EXECUTABLE, files_.path(), "viewer-end-to-end", kStep, 170s};
  std::uint32_t viewerWindow_ = 0;
  XRect lastPicture_;  // where the viewer window last showed the host's screen
  std::uint32_t colours_[std::size(kBlocks)] = {};
};

std::string text(const std::optional<XClipboardPeer::Converted>& converted) {
  return converted ? std::string(converted->data.begin(), converted->data.end()) : std::string();
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The next event on the host's screen that `matches`, within a step.
std::optional<XTestClient::Event> awaitEvent(
    XTestClient& client, const std::function<bool(const XTestClient::Event&)>& matches) {
  const auto deadline = std::chrono::steady_clock::now() + kStep;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto event = client.waitFor(matches)) return event;
  }
  return std::nullopt;
}

TEST_F(ViewerEndToEndWmTest, PairViewControlShareRepairResume) {
  // Pairing with the code on the host's screen, through the proxy.
  ASSERT_NO_FATAL_FAILURE(programs_.readPairingLink());
  ASSERT_NO_FATAL_FAILURE(pasteLink(programs_.linkThroughProxy()));
  ASSERT_TRUE(programs_.logged(*programs_.viewerLog, "viewer: paired with "))
      << "the viewer never paired";
  // The host's key is in the viewer's keyring.
  const std::string service =
      "Vembarlow viewer (" + (programs_.viewerRig->home / "support").string() + ")";
  EXPECT_TRUE(waitUntil(
      [&] { return secretToolSearch("service", service).find("secret = ") != std::string::npos; },
      kStep))
      << "no key in the viewer's keyring";

  // The picture.
  ASSERT_NO_FATAL_FAILURE(viewerShowsTheHost());
  const auto centre = pictureCentre();
  ASSERT_TRUE(centre);

  // Keys and clicks: a client on the host's screen holds its keyboard and sees what the host
  // posts there.
  {
    XTestClient client(plain_);
    client.showFocusedWindow();
    ASSERT_TRUE(activate(viewerWindow_)) << "the viewer window never took the keyboard";
    wm_.typeKey(kKeyA);
    EXPECT_TRUE(awaitEvent(client, [](const XTestClient::Event& e) {
      return e.kind == XTestClient::Event::Kind::keyPress && e.detail == kKeyA;
    })) << "the a typed on the viewer never reached the host's screen";
    wm_.click(centre->first, centre->second);
    const auto press = awaitEvent(client, [](const XTestClient::Event& e) {
      return e.kind == XTestClient::Event::Kind::buttonPress && e.detail == 1;
    });
    ASSERT_TRUE(press) << "the click on the viewer never reached the host's screen";
    EXPECT_NEAR(press->x, kScreenWidth / 2, 40);
    EXPECT_NEAR(press->y, kScreenHeight / 2, 40);
  }  // the client's window goes, and the host's window shows again
  paintScreen();

  // The clipboard both ways, exchanged as the viewer window gains and loses the keyboard.
  TestWindowsProcess wmWindows(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t elsewhere =
      wmWindows.newWindow("title=elsewhere size=300x200 at=1500,20 protocols=take_focus");
  XClipboardPeer plainClipboard(plain_);
  ASSERT_TRUE(activate(elsewhere));
  const std::string fromViewer = "copied on the viewer's computer";
  wmClipboard_.own({{"UTF8_STRING", bytes(fromViewer)}});
  // A copy some time before the switch, as a user makes it: the viewer has heard of it by then.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(activate(viewerWindow_));
  EXPECT_TRUE(
      waitUntil([&] { return text(plainClipboard.convert("UTF8_STRING")) == fromViewer; }, kStep))
      << "the viewer's copy never reached the host's clipboard";
  const std::string fromHost = "copied on the host";
  plainClipboard.own({{"UTF8_STRING", bytes(fromHost)}});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(waitUntil(
      [&] {
        // The host's copy lands when the window gives the keyboard up.
        activate(viewerWindow_);
        activate(elsewhere);
        return text(wmClipboard_.convert("UTF8_STRING")) == fromHost;
      },
      kStep))
      << "the host's copy never reached the viewer's clipboard";

  // Files both ways, dropped as a file manager drops them.
  const auto toHost = randomFile("to-host.bin", 300 * 1024);
  EXPECT_TRUE(wmWindows.drag(toHost.string(), centre->first, centre->second))
      << "the viewer window refused the file";
  EXPECT_TRUE(arrives(files_ / "host-downloads", "to-host.bin", toHost))
      << "the dropped file never arrived whole in the host's downloads";
  const auto toViewer = randomFile("to-viewer.bin", 200 * 1024);
  TestWindowsProcess plainWindows(TESSARANTH_TEST_WINDOWS, plain_);
  EXPECT_TRUE(plainWindows.drag(toViewer.string(),
                                programs_.hostWindow.x + programs_.hostWindow.width / 2,
                                programs_.hostWindow.y + programs_.hostWindow.height / 2))
      << "the host's window refused the file";
  EXPECT_TRUE(arrives(files_ / "viewer-downloads", "to-viewer.bin", toViewer))
      << "the file dropped on the host never arrived whole in the viewer's downloads";

  // The link is cut: the viewer reconnects, and the picture comes back live.
  programs_.proxy->cut();
  EXPECT_TRUE(programs_.logged(*programs_.viewerLog, "dropped after"))
      << "the viewer never noticed the cut";
  EXPECT_TRUE(waitUntil([&] { return pictureCovered(viewerWindow_); }, kStep))
      << "no reconnecting card over the picture";
  for (std::size_t i = 0; i < std::size(kBlocks); ++i) colours_[i] = kSecondColours[i];
  paintScreen();
  programs_.proxy->reopen();
  EXPECT_TRUE(programs_.logged(*programs_.viewerLog, "viewer: linked to "))
      << "the viewer never linked again";
  ASSERT_NO_FATAL_FAILURE(viewerShowsTheHost());

  // SIGTERM to the viewer ends its link with END.
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.viewer, "the viewer"));
  EXPECT_TRUE(programs_.logged(*programs_.hostLog, ": ended on the viewer"))
      << "the host never saw the viewer's END";

  // A new start lists the host and resumes with the key from the keyring: Tab from the link
  // field to the code field, on past the disabled "Pair" to "Connect", Space.
  ASSERT_NO_FATAL_FAILURE(programs_.startViewer());
  const auto connect = viewerWindow("Connect to a Computer");
  ASSERT_TRUE(connect) << "the restarted viewer's connect window never showed";
  ASSERT_TRUE(activate(*connect));
  wm_.typeKey(kTab);
  wm_.typeKey(kTab);
  wm_.typeKey(kSpace);
  ASSERT_NO_FATAL_FAILURE(viewerShowsTheHost());
  EXPECT_FALSE(programs_.viewerLog->text().find("viewer: pairing") != std::string::npos)
      << "the restarted viewer paired again";

  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.viewer, "the viewer"));
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.host, "the host"));
}

TEST_F(ViewerEndToEndWmTest, UsedCodeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(programs_.readPairingLink());
  const std::string link = programs_.linkThroughProxy();
  ASSERT_NO_FATAL_FAILURE(pasteLink(link));
  ASSERT_TRUE(programs_.logged(*programs_.viewerLog, "viewer: paired with "))
      << "the viewer never paired";
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.viewer, "the viewer"));

  // The same link again, from a new start of the viewer: the code was used.
  ASSERT_NO_FATAL_FAILURE(programs_.startViewer());
  ASSERT_NO_FATAL_FAILURE(pasteLink(link));
  // The proof's sentence; the link names no system, so it is the one for any computer.
  EXPECT_TRUE(
      programs_.logged(*programs_.viewerLog, "viewer: pairing failed: That code didn't match."))
      << "the used code was not refused with the proof's sentence";
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.viewer, "the viewer"));
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.host, "the host"));
}

}  // namespace
}  // namespace tessaranth::test
