// Two running programs, end to end: a host on the plain server (the screen it captures, with its
// main window showing the pairing code) and a viewer on the window-manager server. The viewer
// pairs with the code read off the host's screen, through a proxy the test can cut; it shows the
// host's screen, sends keys and clicks, shares the clipboard and files both ways, repairs its link
// after a cut, ends with END on SIGTERM and resumes after a restart without pairing again. Every
// step waits at most 30 s; the programs' logs and the last grabs stay as artefacts on failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
#include "support/cut_proxy.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/host_window_watch.h"
#include "support/process_watchdog.h"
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

// Polls `done` every 100 ms until it holds; false after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kStep) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The pairing link with its addresses replaced by the loopback address and its port by `port`,
// so that the viewer reaches the host through a proxy there.
std::string throughPort(const std::string& link, std::uint16_t port) {
  const auto query = link.find('?');
  std::string out = link.substr(0, query + 1);
  std::istringstream items(link.substr(query + 1));
  bool first = true;
  for (std::string item; std::getline(items, item, '&');) {
    if (item.starts_with("a=")) item = "a=127.0.0.1";
    if (item.starts_with("p=")) item = "p=" + std::to_string(port);
    out += (first ? "" : "&") + item;
    first = false;
  }
  return out;
}

class ViewerEndToEndWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zbarimg")) << "zbarimg (zbar-tools) is missing";
    plainConnection_ = testConnection();
    auto grabber = XScreenGrabber::open(testConnection());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XScreenGrabber>>(grabber));
    plainGrabber_ = std::move(std::get<std::unique_ptr<XScreenGrabber>>(grabber));
    wmGrabber_ = wmScreenGrabber();

    painter_ = std::make_unique<ScreenPainter>(plain_);
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) colours_[i] = kBlocks[i].rgb;
    paintScreen();
    // The pointer stays clear of the blocks: the host draws its cursor into the picture.
    painter_->warpPointer(kScreenWidth / 2, kScreenHeight - 10);
    painter_->sync();

    // The host: a new installation showing its window with the code, on the screen it captures.
    // At 1000 wide the window lays out two columns, with the pairing card in view at the top of
    // the second.
    hostRig_ = std::make_unique<HostProcessRig>(HostProcessRig::Display::plainXvfb);
    hostRig_->emptyStore();
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("TESSARANTH_VIEWER");
    setenv("TESSARANTH_VERBOSE", "1", 1);
    setenv("TESSARANTH_SHOW_WINDOW", "1000x760", 1);
    setenv("TESSARANTH_DOWNLOADS", (files_ / "host-downloads").c_str(), 1);
    proxy_ = std::make_unique<CutProxy>(hostRig_->port);
    if (auto started = hostRig_->startHost(TESSARANTH_EXECUTABLE, files_ / "host.log")) {
      host_.emplace(std::move(*started));
    }
    ASSERT_TRUE(host_) << "the host did not start";
    watchdog_.watch(host_->pid());
    hostLog_ = std::make_unique<HostLog>(files_ / "host.log");

    // The viewer: a second instance with a home, port and keyring of its own, on the display
    // with the window manager.
    unsetenv("TESSARANTH_SHOW_WINDOW");
    viewerRig_ = std::make_unique<HostProcessRig>(HostProcessRig::Display::xvfbWm);
    setenv("TESSARANTH_NAME", "Test Viewer", 1);
    setenv("TESSARANTH_VIEWER", "1", 1);
    setenv("TESSARANTH_VIEWER_ACTIVATE", "1", 1);
    setenv("TESSARANTH_DOWNLOADS", (files_ / "viewer-downloads").c_str(), 1);
    keyring_ = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(keyring_->running()) << "the viewer's keyring did not start";
    ASSERT_NO_FATAL_FAILURE(startViewer());
  }

  void TearDown() override {
    if (HasFailure()) {
      const auto folder = testArtefacts() / "viewer-end-to-end";
      std::filesystem::create_directories(folder);
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(files_.path(), ignored)) {
        if (entry.path().extension() == ".log" || entry.path().extension() == ".png") {
          std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                     std::filesystem::copy_options::overwrite_existing, ignored);
        }
      }
      ADD_FAILURE() << "logs and grabs kept in " << std::filesystem::absolute(folder)
                    << (watchdog_.fired() ? " (the watchdog killed the programs)" : "");
    }
    // Both programs by their PIDs, before the keyring and the proxy go.
    if (viewer_) viewer_->stop();
    if (host_) host_->stop();
  }

  // The pattern, drawn again whenever a window over it went (the painter keeps no picture).
  void paintScreen() {
    painter_->fill(0, 0, kScreenWidth, kScreenHeight, kBackdrop);
    for (std::size_t i = 0; i < std::size(kBlocks); ++i) {
      const XRect& area = kBlocks[i].area;
      painter_->fill(area.x, area.y, area.width, area.height, colours_[i]);
    }
    painter_->sync();
  }

  // Starts (or starts again) the viewer with its log in the next numbered file.
  void startViewer() {
    ++viewerRuns_;
    const auto log = files_ / ("viewer-" + std::to_string(viewerRuns_) + ".log");
    viewer_.reset();
    if (auto started = viewerRig_->startHost(TESSARANTH_EXECUTABLE, log)) {
      viewer_.emplace(std::move(*started));
    }
    ASSERT_TRUE(viewer_) << "the viewer did not start";
    watchdog_.watch(viewer_->pid());
    viewerLog_ = std::make_unique<HostLog>(log);
  }

  // SIGTERM to a program by its PID; its exit status is 0.
  void endsCleanly(std::optional<ChildProcess>& program, const char* name) {
    ASSERT_TRUE(program);
    const auto status = program->terminateWith(SIGTERM, 20s);
    ASSERT_TRUE(status) << name << " did not end within 20 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << name << " ended with wait status " << *status;
    program.reset();
  }

  // Whether a line holding `text` appears in `log` within a step.
  static bool logged(HostLog& log, const std::string& text) {
    return log
        .waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; },
                     kStep)
        .has_value();
  }

  // The host's main window on the plain server, from its "main window ID" line.
  void findHostWindow() {
    const auto line = hostLog_->waitForLine(
        [](const std::string& l) { return l.find("main window ") != std::string::npos; }, kStep);
    ASSERT_TRUE(line) << "no \"main window\" line from the host";
    const auto id = static_cast<std::uint32_t>(
        std::stoul(line->substr(line->find("main window ") + std::string("main window ").size())));
    const auto area = viewableAt(plainConnection_->raw(), plainConnection_->root(), id, 1000, 760,
                                 std::chrono::duration_cast<std::chrono::seconds>(kStep));
    ASSERT_TRUE(area && area->width == 1000 && area->height == 760)
        << "the host's window never showed at 1000 x 760";
    hostWindow_ = *area;
  }

  // The pairing link in the QR code of the host's window.
  void readPairingLink() {
    ASSERT_NO_FATAL_FAILURE(findHostWindow());
    const auto png = files_ / "host-window.png";
    ASSERT_TRUE(waitUntil([&] {
      const auto shot = ScreenShot::grab(*plainGrabber_, hostWindow_);
      if (!shot || !shot->save(png, 3)) return false;
      link_ = pairingLinkIn(png);
      return link_.has_value();
    })) << "no pairing link in a QR code on the host's window";
  }

  // A top-level window of the running viewer whose title is `title`.
  std::optional<std::uint32_t> viewerWindow(const std::string& title) {
    std::optional<std::uint32_t> found;
    waitUntil([&] {
      for (std::uint32_t window : wm_.items(wm_.root(), "_NET_CLIENT_LIST")) {
        if (wm_.items(window, "_NET_WM_PID") ==
                std::vector<std::uint32_t>{static_cast<std::uint32_t>(viewer_->pid())} &&
            wm_.bytes(window, "_NET_WM_NAME") == title && wm_.viewable(window)) {
          found = window;
          return true;
        }
      }
      return false;
    });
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
      if (overlaps(block, hostWindow_)) continue;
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
      if (overlaps(block.area, hostWindow_)) continue;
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
    EXPECT_TRUE(waitUntil([&] {
      psnr = blockPsnr(*window);
      return psnr && *psnr >= 30;
    })) << "the viewer window never showed the host's pattern (lowest PSNR "
        << psnr.value_or(0) << " dB)";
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
    return waitUntil([&] {
      std::error_code ignored;
      return std::filesystem::exists(folder / name, ignored) && fileText(folder / name) == expected;
    });
  }

  // Both locks for the whole test: the window-manager display, and the plain server's input,
  // where the host's window shows and the host posts what the viewer sends.
  WmDisplayLock wmLock_;
  XInputLock inputLock_;
  XClipboardLock clipboardLock_;
  std::string plain_ = testDisplay();
  TempFolder files_{"viewer-end-to-end"};
  std::unique_ptr<XConnection> plainConnection_;
  std::unique_ptr<XScreenGrabber> plainGrabber_;
  std::unique_ptr<XScreenGrabber> wmGrabber_;
  XWindowProbe wm_{testWmDisplay()};
  XClipboardPeer wmClipboard_{testWmDisplay()};
  std::unique_ptr<ScreenPainter> painter_;
  std::unique_ptr<HostProcessRig> hostRig_;
  std::unique_ptr<HostProcessRig> viewerRig_;
  std::unique_ptr<CutProxy> proxy_;
  std::unique_ptr<PrivateKeyring> keyring_;
  std::optional<ChildProcess> host_;
  std::optional<ChildProcess> viewer_;
  std::unique_ptr<HostLog> hostLog_;
  std::unique_ptr<HostLog> viewerLog_;
  int viewerRuns_ = 0;
  // Whatever hangs, the programs go within the test's time.
  ProcessWatchdog watchdog_{170s};
  XRect hostWindow_;
  std::optional<std::string> link_;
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
  ASSERT_NO_FATAL_FAILURE(readPairingLink());
  ASSERT_NO_FATAL_FAILURE(pasteLink(throughPort(*link_, proxy_->port())));
  ASSERT_TRUE(logged(*viewerLog_, "viewer: paired with ")) << "the viewer never paired";
  // The host's key is in the viewer's keyring.
  const std::string service = "Vembarlow viewer (" + (viewerRig_->home / "support").string() + ")";
  EXPECT_TRUE(waitUntil([&] {
    return secretToolSearch("service", service).find("secret = ") != std::string::npos;
  })) << "no key in the viewer's keyring";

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
  EXPECT_TRUE(waitUntil([&] { return text(plainClipboard.convert("UTF8_STRING")) == fromViewer; }))
      << "the viewer's copy never reached the host's clipboard";
  const std::string fromHost = "copied on the host";
  plainClipboard.own({{"UTF8_STRING", bytes(fromHost)}});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(waitUntil([&] {
    // The host's copy lands when the window gives the keyboard up.
    activate(viewerWindow_);
    activate(elsewhere);
    return text(wmClipboard_.convert("UTF8_STRING")) == fromHost;
  })) << "the host's copy never reached the viewer's clipboard";

  // Files both ways, dropped as a file manager drops them.
  const auto toHost = randomFile("to-host.bin", 300 * 1024);
  EXPECT_TRUE(wmWindows.drag(toHost.string(), centre->first, centre->second))
      << "the viewer window refused the file";
  EXPECT_TRUE(arrives(files_ / "host-downloads", "to-host.bin", toHost))
      << "the dropped file never arrived whole in the host's downloads";
  const auto toViewer = randomFile("to-viewer.bin", 200 * 1024);
  TestWindowsProcess plainWindows(TESSARANTH_TEST_WINDOWS, plain_);
  EXPECT_TRUE(plainWindows.drag(toViewer.string(), hostWindow_.x + hostWindow_.width / 2,
                                hostWindow_.y + hostWindow_.height / 2))
      << "the host's window refused the file";
  EXPECT_TRUE(arrives(files_ / "viewer-downloads", "to-viewer.bin", toViewer))
      << "the file dropped on the host never arrived whole in the viewer's downloads";

  // The link is cut: the viewer reconnects, and the picture comes back live.
  proxy_->cut();
  EXPECT_TRUE(logged(*viewerLog_, "dropped after")) << "the viewer never noticed the cut";
  EXPECT_TRUE(waitUntil([&] { return pictureCovered(viewerWindow_); }))
      << "no reconnecting card over the picture";
  for (std::size_t i = 0; i < std::size(kBlocks); ++i) colours_[i] = kSecondColours[i];
  paintScreen();
  proxy_->reopen();
  EXPECT_TRUE(logged(*viewerLog_, "viewer: linked to ")) << "the viewer never linked again";
  ASSERT_NO_FATAL_FAILURE(viewerShowsTheHost());

  // SIGTERM to the viewer ends its link with END.
  ASSERT_NO_FATAL_FAILURE(endsCleanly(viewer_, "the viewer"));
  EXPECT_TRUE(logged(*hostLog_, ": ended on the viewer")) << "the host never saw the viewer's END";

  // A new start lists the host and resumes with the key from the keyring: Tab from the link
  // field to the code field, on past the disabled "Pair" to "Connect", Space.
  ASSERT_NO_FATAL_FAILURE(startViewer());
  const auto connect = viewerWindow("Connect to a Computer");
  ASSERT_TRUE(connect) << "the restarted viewer's connect window never showed";
  ASSERT_TRUE(activate(*connect));
  wm_.typeKey(kTab);
  wm_.typeKey(kTab);
  wm_.typeKey(kSpace);
  ASSERT_NO_FATAL_FAILURE(viewerShowsTheHost());
  EXPECT_FALSE(viewerLog_->text().find("viewer: pairing") != std::string::npos)
      << "the restarted viewer paired again";

  ASSERT_NO_FATAL_FAILURE(endsCleanly(viewer_, "the viewer"));
  ASSERT_NO_FATAL_FAILURE(endsCleanly(host_, "the host"));
}

TEST_F(ViewerEndToEndWmTest, UsedCodeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(readPairingLink());
  const std::string link = throughPort(*link_, proxy_->port());
  ASSERT_NO_FATAL_FAILURE(pasteLink(link));
  ASSERT_TRUE(logged(*viewerLog_, "viewer: paired with ")) << "the viewer never paired";
  ASSERT_NO_FATAL_FAILURE(endsCleanly(viewer_, "the viewer"));

  // The same link again, from a new start of the viewer: the code was used.
  ASSERT_NO_FATAL_FAILURE(startViewer());
  ASSERT_NO_FATAL_FAILURE(pasteLink(link));
  // The proof's sentence; the link names no system, so it is the one for any computer.
  EXPECT_TRUE(logged(*viewerLog_, "viewer: pairing failed: That code didn't match."))
      << "the used code was not refused with the proof's sentence";
  ASSERT_NO_FATAL_FAILURE(endsCleanly(viewer_, "the viewer"));
  ASSERT_NO_FATAL_FAILURE(endsCleanly(host_, "the host"));
}

}  // namespace
}  // namespace tessaranth::test
