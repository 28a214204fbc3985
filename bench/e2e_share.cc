// The two real programs, as a tester runs them: a host on the plain test server (its screen
// changing ten times a second, so that it always has video to send) and a viewer on the
// window-manager server, paired by the code on the host's screen, over a link that passes
// 200 kB/s each way with small socket buffers. The cases, each with programs of their own:
//   host-direct   the host's clipboard takes a 16 MB picture of noise, which goes to the viewer
//                 over the direct link;
//   viewer-relay  the viewer's clipboard takes it and it goes to the host through a relay, the
//                 200 kB/s between the viewer and the relay (the host's channel passes at once);
//   relink        the viewer's picture goes direct, the link passes nothing for 20 s a fifth of
//                 the way in, the viewer links again and sends the picture again;
//   host-relink   the host's picture goes direct, the link passes nothing for 20 s a fifth of the
//                 way in, the viewer links again and the host sends the picture again;
//   input         the viewer's picture goes direct; meanwhile the person moves the pointer and
//                 presses a key in the viewer's window every 4 s, and pastes (Control+V) once
//                 the viewer shows half of it through: each move and key reaches an X client on
//                 the host's screen, and the paste comes once the picture is whole, the new
//                 picture then on the host's clipboard; the viewer shows the picture on its way;
//   uplink-2k, uplink-5k
//                 a smaller picture (0.3 MB, 1.2 MB) goes direct from the viewer over an uplink of
//                 2 kB/s or 5 kB/s (the host's 200 kB/s back), through a proxy that carries
//                 1448-byte segments in its 32 KiB buffers, as a real slow network does: it
//                 lands whole on the first link, without a drop.
// From the copy (relink: from the new link) until the picture is whole on the other side the
// bench says "stats" to the viewer twice a second. Prints, per case:
//   latency e2e-share-pong-<case>           each pong's round trip (undone from the viewer's
//                                           smoothed figure), the longest time without a pong
//                                           less the second between pings counted as one
//                                           (goal: within 3 s);
//   ratio e2e-share-frame-samples-<case>    the share of 2 s samples with frames (goal: >= 0.5);
//   ratio e2e-share-picture-rate-<case>     the picture's bytes per second over the link's rate.
//   latency e2e-share-input-pointer, -key  from the person's move or key in the viewer to the
//                                           host's X client seeing it (goal: within 1 s);
//   ratio e2e-share-paste-new-picture       1 when the paste came after the picture was whole
//                                           and the host's clipboard then held it;
//   ratio e2e-share-upload-shown            the share of samples during the upload in which the
//                                           viewer showed its clipboard on its way.
// The picture must land whole on one link (relink: one drop, one new link), else the bench fails.
// Needs the test servers of scripts/run-bench.sh (TESSARANTH_TEST_XVFB_DIR,
// TESSARANTH_TEST_WM_DIR), zbar-tools and gnome-keyring; without them it says so in a note and
// measures nothing. Each case takes one to two minutes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/png_encoder.h"
#include "report.h"
#include "support/code_pairing.h"
#include "support/loopback_tcp.h"
#include "support/paced_proxy.h"
#include "support/phone_command_pipe.h"
#include "support/relay_server_double.h"
#include "support/screen_painter.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"
#include "support/x_test_client.h"
#include "support/x_window_probe.h"

namespace tessaranth::bench {
namespace {

using namespace tessaranth::test;

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kStep = 60s;
constexpr double kRate = 200'000;
constexpr auto kLimit = 300s;  // the picture is whole within this, or the case fails

double since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The lines of a growing log file, read from where the last call stopped.
class LogTail {
 public:
  explicit LogTail(std::filesystem::path path) : path_(std::move(path)) {}
  std::vector<std::string> lines() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = chunk.find('\n', at)) != std::string::npos; at = end + 1) {
      out.push_back(chunk.substr(at, end - at));
    }
    read_ += at;
    return out;
  }

 private:
  std::filesystem::path path_;
  std::size_t read_ = 0;
};

// A PNG of random pixels, about `bytes` long: nothing in it compresses.
std::vector<std::uint8_t> noisePng(std::size_t bytes) {
  const int width = 2000;
  const int height = static_cast<int>(bytes / 4 / width);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint32_t r = random();
    std::memcpy(&rgba[i], &r, 4);
  }
  return encodePng(width, height, rgba).value_or(std::vector<std::uint8_t>{});
}

struct Sample {
  double at = 0;  // seconds from the copy
  int fps = 0;
  double rtt = 0;
};

struct Figures {
  double whole = -1;
  double from = 0;  // seconds from the copy where the measured span starts
  double maxPong = 0;
  double maxStale = 0;
  double frameShare = 0;
  int samples = 0;
  int links = 0;
  int drops = 0;
  std::vector<double> pongs;
};

// The link passes nothing from 16 s after the copy (a fifth of the picture through) for 20 s, as a
// network that freezes, then thaws: the step of a relink case.
struct FreezeSpell {
  explicit FreezeSpell(PacedProxy& proxy) : proxy(proxy) {}
  void tick(double t) {
    if (!frozen && t >= 16) {
      frozen = true;
      proxy.freeze();
      std::fprintf(stderr, "frozen at %.1f\n", t);
    }
    if (frozen && !thawed && t >= 36) {
      thawed = true;
      proxy.thaw();
      std::fprintf(stderr, "thawed at %.1f\n", t);
    }
  }
  PacedProxy& proxy;
  bool frozen = false;
  bool thawed = false;
};

class E2eShare : public ::testing::Test {
 protected:
  // The picture's size, about.
  virtual std::size_t pictureBytes() const { return 15'900'000; }

  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    programs_.emplace(TESSARANTH_EXECUTABLE, files_.path(), "viewer-share-" + name, kStep, 1800s);
    png_ = noisePng(pictureBytes());
    ASSERT_FALSE(png_.empty());
    std::fprintf(stderr, "picture: %zu bytes\n", png_.size());
    painter_ = std::make_unique<ScreenPainter>(plain_);
    painter_->fill(0, 0, 1920, 1080, 0x3c8cc8);
    painter_->warpPointer(960, 1070);
    painter_->sync();
  }
  void TearDown() override {
    stopPainting_ = true;
    if (painting_.joinable()) painting_.join();
    if (programs_) programs_->keepArtefactsOnFailure();
    for (const char* name : {"TESSARANTH_VIEWER_CMDS", "TESSARANTH_VIEWER_PATH", "TESSARANTH_RELAY",
                             "TESSARANTH_RELAY_KEY"})
      ::unsetenv(name);
  }

  void start() {
    ASSERT_NO_FATAL_FAILURE(programs_->startHost());
    ::setenv("TESSARANTH_VIEWER_CMDS", pipePath_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(programs_->startViewer());
    pipe_.emplace(pipePath_, *programs_->viewerLog);
    tail_.emplace(programs_->viewerLog->path());
    ASSERT_NO_FATAL_FAILURE(programs_->readPairingLink());
    ASSERT_TRUE(pipe_->waitUntilOpen(kStep));
  }

  // A block in the corner changes ten times a second: the host always has video to send.
  void startPainting() {
    painting_ = std::thread([this] {
      ScreenPainter painter(plain_);
      std::uint32_t colour = 0;
      while (!stopPainting_) {
        colour = colour * 1664525u + 1013904223u;
        painter.fill(40, 40, 400, 300, colour & 0xffffff);
        painter.sync();
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  // Waits for the viewer window to show a picture (fps > 0).
  bool picture() {
    const auto deadline = Steady::now() + kStep;
    while (Steady::now() < deadline) {
      pipe_->command("stats");
      std::this_thread::sleep_for(500ms);
      for (const auto& line : tail_->lines()) {
        record(line);
        if (line.find("viewer debug: online") != std::string::npos &&
            line.find(" 0 fps") == std::string::npos && line.find(" 0x0 ") == std::string::npos)
          return true;
      }
    }
    return false;
  }

  // Pairs the viewer with the host at `address`, starts the host's screen changing and waits for
  // a picture; the links and drops count from then.
  void pairAndWatch(const std::string& address) {
    ASSERT_TRUE(pipe_->command("pair " + address + " " + programs_->code()));
    startPainting();
    ASSERT_TRUE(picture()) << "no picture";
    linkedAt_.clear();
    droppedAt_.clear();
  }

  // Puts the picture on the viewer's clipboard (`clipboard`, on its server), served in increments
  // as a large one is, and focuses the viewer's window, which sends it; the copy is now.
  void copyOnViewer(XClipboardPeer& clipboard) {
    XClipboardPeer::Serving serving;
    serving.incrChunk = 256 * 1024;
    clipboard.own({{"image/png", png_}}, serving);
    copy_ = Steady::now();
    // The viewer learns of the new owner from its server in its own time: until it has, a focus
    // finds nothing new to send. Focused again until it says it sent the picture.
    for (int attempt = 0; attempt < 20; ++attempt) {
      pipe_->command("focus");
      std::this_thread::sleep_for(500ms);  // the polling pace
      bool sent = false;
      for (const auto& line : tail_->lines()) {
        record(line);
        sent = sent || line.find("viewer: sent this computer's clipboard") != std::string::npos;
      }
      if (sent) return;
    }
    ADD_FAILURE() << "the viewer never sent its clipboard";
  }

  void record(const std::string& line) {
    if (line.find("viewer: linked to ") != std::string::npos) linkedAt_.push_back(since(copy_));
    if (line.find("dropped after") != std::string::npos) droppedAt_.push_back(since(copy_));
    if (line.find("viewer: sending this computer's clipboard again") != std::string::npos)
      resentAt_ = since(copy_);
    if (line.find("viewer debug: online") != std::string::npos) {
      Sample sample;
      sample.at = since(copy_);
      const auto fps = line.rfind(" fps,");
      const auto fpsStart = line.rfind(' ', fps - 1);
      sample.fps = std::atoi(line.substr(fpsStart + 1, fps - fpsStart - 1).c_str());
      const auto rtt = line.find("rtt ");
      sample.rtt = std::atof(line.substr(rtt + 4).c_str());
      samples_.push_back(sample);
    }
    lines_.push_back(line);
  }

  // Samples "stats" twice a second until `whole` holds (checked once a second), within kLimit.
  Figures measure(const std::function<bool()>& whole, const std::function<double()>& from,
                  const std::function<void(double)>& onTick = {},
                  std::chrono::seconds limit = kLimit) {
    Figures figures;
    samples_.clear();
    int tick = 0;
    while (since(copy_) < static_cast<double>(limit.count())) {
      if (onTick) onTick(since(copy_));
      pipe_->command("stats");
      std::this_thread::sleep_for(500ms);  // the sampling pace, not a synchronisation
      for (const auto& line : tail_->lines()) record(line);
      if (++tick % 2 == 0 && whole()) {
        figures.whole = since(copy_);
        break;
      }
    }
    figures.from = from();
    const double end = figures.whole < 0 ? since(copy_) : figures.whole;
    // Pongs: each change of the smoothed round trip is a pong; undo the smoothing.
    double previous = 0;
    double changedAt = figures.from;
    for (const Sample& s : samples_) {
      if (s.at < figures.from) {
        previous = s.rtt;
        continue;
      }
      if (s.rtt != previous) {
        const double pong = previous == 0 ? s.rtt : (s.rtt - 0.7 * previous) / 0.3;
        figures.pongs.push_back(pong);
        figures.maxPong = std::max(figures.maxPong, pong);
        previous = s.rtt;
        changedAt = s.at;
      }
      figures.maxStale = std::max(figures.maxStale, (s.at - changedAt) * 1000);
    }
    figures.maxStale = std::max(figures.maxStale, (end - changedAt) * 1000);
    int withFrames = 0;
    int count = 0;
    for (double t = figures.from; t + 2 <= end + 0.001; t += 2) {
      ++count;
      if (std::any_of(samples_.begin(), samples_.end(),
                      [&](const Sample& s) { return s.at >= t && s.at < t + 2 && s.fps > 0; }))
        ++withFrames;
    }
    figures.samples = count;
    figures.frameShare = count ? static_cast<double>(withFrames) / count : 0;
    figures.drops = static_cast<int>(droppedAt_.size());
    figures.links = static_cast<int>(linkedAt_.size());
    return figures;
  }

  // The case's figures: the bench lines on stdout, the details and every sample on stderr.
  void report(const char* name, const Figures& f, double rate = kRate) {
    std::fprintf(stderr,
                 "e2e_share: %s: picture of %zu bytes whole after %.1f s (measured from %.1f s), "
                 "pongs %zu, largest %.0f ms, longest without a pong %.0f ms, frames in %.2f of %d "
                 "samples, %d new links, %d drops, sent again at %.1f s\n",
                 name, png_.size(), f.whole, f.from, f.pongs.size(), f.maxPong, f.maxStale,
                 f.frameShare, f.samples, f.links, f.drops, resentAt_);
    std::string line;
    for (const Sample& s : samples_) {
      char text[64];
      std::snprintf(text, sizeof text, " %.1f:%d/%.0f", s.at, s.fps, s.rtt);
      line += text;
    }
    std::fprintf(stderr, "e2e_share: %s: samples (s:fps/rtt ms)%s\n", name, line.c_str());
    std::vector<double> pongs = f.pongs;
    // The longest wait without a pong, less the second between pings, is one ping's wait at least.
    pongs.push_back(std::max(0.0, f.maxStale - 1000));
    if (f.whole > 0) {
      printLatency(("e2e-share-pong-" + std::string(name)).c_str(), pongs);
      std::printf("ratio e2e-share-frame-samples-%s %.3f\n", name, f.frameShare);
      std::printf("ratio e2e-share-picture-rate-%s %.3f\n", name,
                  static_cast<double>(png_.size()) / (f.whole - f.from) / rate);
      std::fflush(stdout);
    }
  }

  // The goals: the picture whole, every pong within 3 s, frames in at least half the samples.
  static void expectShared(const Figures& figures) {
    EXPECT_GT(figures.whole, 0) << "the picture never landed whole";
    EXPECT_LE(figures.maxPong, 3000) << "a pong came late";
    EXPECT_LE(figures.maxStale - 1000, 3000) << "no pong came for too long";
    EXPECT_GE(figures.frameShare, 0.5) << "too few samples with frames";
  }

  // Whether the plain server's clipboard holds exactly the picture (checked cheaply first).
  // The host's clipboard takes the picture, as a person copies it there.
  void copyOnHost(XClipboardPeer& clipboard) {
    XClipboardPeer::Serving serving;
    serving.incrChunk = 256 * 1024;
    copy_ = Steady::now();
    clipboard.own({{"image/png", png_}}, serving);
  }
  // Whether the viewer says the host's picture is on its computer's clipboard: a blur makes it
  // say what it holds, and the next check confirms, after the blur's line is read. `arrived`
  // keeps what an earlier check saw.
  bool viewerHasPicture(bool& arrived) {
    if (arrived) return true;
    const std::string wanted = "(an image, " + std::to_string(png_.size()) + " bytes)";
    pipe_->command("blur");
    for (const auto& line : lines_) {
      if (line.find("clipboard is on this computer's") != std::string::npos &&
          line.find(wanted) != std::string::npos)
        arrived = true;
    }
    return false;
  }

  bool hostHasPicture(XClipboardPeer& clipboard) {
    const auto targets = clipboard.targets();
    if (std::find(targets.begin(), targets.end(), "image/png") == targets.end()) return false;
    const auto converted = clipboard.convert("image/png");
    if (!converted) return false;
    std::fprintf(stderr, "host clipboard: %zu bytes\n", converted->data.size());
    return converted->data == png_;
  }

  WmDisplayLock wmLock_;
  XInputLock inputLock_;
  XClipboardLock clipboardLock_;
  std::string plain_ = testDisplay();
  TempFolder files_{"viewer-share"};
  std::filesystem::path pipePath_ = files_ / "viewer-cmds";
  std::optional<CodePairing> programs_;
  std::optional<PhoneCommandPipe> pipe_;
  std::optional<LogTail> tail_;
  std::unique_ptr<ScreenPainter> painter_;
  std::thread painting_;
  std::atomic<bool> stopPainting_{false};
  std::vector<std::uint8_t> png_;
  Steady::time_point copy_ = Steady::now();
  std::vector<Sample> samples_;
  std::vector<std::string> lines_;
  std::vector<double> linkedAt_;
  std::vector<double> droppedAt_;
  double resentAt_ = -1;
};

TEST_F(E2eShare, HostPictureToViewerDirect) {
  ASSERT_NO_FATAL_FAILURE(start());
  PacedProxy proxy(programs_->hostRig->port, kRate);
  ASSERT_NO_FATAL_FAILURE(pairAndWatch("127.0.0.1:" + std::to_string(proxy.port())));
  const int joinedBefore = proxy.joined();
  XClipboardPeer plainClipboard(plain_);
  copyOnHost(plainClipboard);
  bool arrived = false;
  const Figures figures = measure([&] { return viewerHasPicture(arrived); }, [] { return 0.0; });
  report("host-direct", figures);
  expectShared(figures);
  EXPECT_EQ(figures.drops, 0);
  EXPECT_EQ(figures.links, 0);
  EXPECT_EQ(proxy.joined(), joinedBefore);
}

TEST_F(E2eShare, ViewerPictureToHostThroughRelay) {
  RelayServerDouble::Options options;
  options.keepMessages = false;
  options.announceReady = true;
  RelayServerDouble relay(options);
  PacedProxy proxy(relay.port(), kRate, "/v1/phone/");
  const std::string base = "ws://127.0.0.1:" + std::to_string(proxy.port());
  programs_->hostVariables = {{"TESSARANTH_RELAY", base},
                              {"TESSARANTH_RELAY_KEY", std::string(RelayServerDouble::kAccessKey)}};
  programs_->viewerVariables = {
      {"TESSARANTH_RELAY", base},
      {"TESSARANTH_RELAY_KEY", std::string(RelayServerDouble::kAccessKey)},
      {"TESSARANTH_VIEWER_PATH", "relay"}};
  ASSERT_NO_FATAL_FAILURE(start());
  // Pairing goes direct; the link after it goes through the relay (the viewer's path is forced).
  ASSERT_NO_FATAL_FAILURE(pairAndWatch(programs_->proxyAddress()));
  std::fprintf(stderr, "proxy: %d joined, %d paced\n", proxy.joined(), proxy.paced());
  EXPECT_GE(proxy.paced(), 1) << "the viewer did not come through the relay";
  const int pacedBefore = proxy.paced();
  XClipboardPeer wmClipboard(testWmDisplay());
  XClipboardPeer plainClipboard(plain_);
  copyOnViewer(wmClipboard);
  const Figures figures =
      measure([&] { return hostHasPicture(plainClipboard); }, [] { return 0.0; });
  report("viewer-relay", figures);
  std::fprintf(stderr, "proxy: %d joined, %d paced\n", proxy.joined(), proxy.paced());
  expectShared(figures);
  EXPECT_EQ(figures.drops, 0);
  EXPECT_EQ(figures.links, 0);
  EXPECT_EQ(proxy.paced(), pacedBefore);
}

TEST_F(E2eShare, CutViewerPictureGoesAgainAfterRelink) {
  ASSERT_NO_FATAL_FAILURE(start());
  PacedProxy proxy(programs_->hostRig->port, kRate);
  ASSERT_NO_FATAL_FAILURE(pairAndWatch("127.0.0.1:" + std::to_string(proxy.port())));
  const int joinedBefore = proxy.joined();
  XClipboardPeer wmClipboard(testWmDisplay());
  XClipboardPeer plainClipboard(plain_);
  copyOnViewer(wmClipboard);
  // A fifth of the picture goes, then the link freezes for 20 s.
  FreezeSpell freeze(proxy);
  const Figures figures = measure([&] { return freeze.thawed && hostHasPicture(plainClipboard); },
                                  [&] { return linkedAt_.empty() ? 36.0 : linkedAt_.back(); },
                                  [&](double t) { freeze.tick(t); });
  report("relink", figures);
  std::fprintf(stderr, "proxy: %d joined, %d before the copy\n", proxy.joined(), joinedBefore);
  expectShared(figures);
  EXPECT_EQ(figures.drops, 1);
  EXPECT_EQ(figures.links, 1);
  EXPECT_GE(resentAt_, 0);
}

TEST_F(E2eShare, CutHostPictureGoesAgainAfterRelink) {
  ASSERT_NO_FATAL_FAILURE(start());
  PacedProxy proxy(programs_->hostRig->port, kRate);
  ASSERT_NO_FATAL_FAILURE(pairAndWatch("127.0.0.1:" + std::to_string(proxy.port())));
  const int joinedBefore = proxy.joined();
  XClipboardPeer plainClipboard(plain_);
  copyOnHost(plainClipboard);
  // A fifth of the picture goes, then the link freezes for 20 s.
  FreezeSpell freeze(proxy);
  bool arrived = false;
  const Figures figures = measure([&] { return freeze.thawed && viewerHasPicture(arrived); },
                                  [&] { return linkedAt_.empty() ? 36.0 : linkedAt_.back(); },
                                  [&](double t) { freeze.tick(t); });
  report("host-relink", figures);
  std::fprintf(stderr, "proxy: %d joined, %d before the copy\n", proxy.joined(), joinedBefore);
  expectShared(figures);
  EXPECT_EQ(figures.drops, 1);
  EXPECT_EQ(figures.links, 1);
  EXPECT_NE(programs_->hostLog->text().find("host: sending this computer's clipboard again"),
            std::string::npos);
}

// The person's input in the viewer's window while the viewer's picture goes to the host.
TEST_F(E2eShare, ViewerInputGoesBesideItsPictureAndAPasteBehindIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  PacedProxy proxy(programs_->hostRig->port, kRate);
  ASSERT_NO_FATAL_FAILURE(pairAndWatch("127.0.0.1:" + std::to_string(proxy.port())));
  // The viewer's window on its server, as it logged it.
  std::uint32_t window = 0;
  for (const auto& line : lines_) {
    const auto at = line.find("viewer window ");
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at + 14])))
      continue;
    window = static_cast<std::uint32_t>(std::strtoul(line.c_str() + at + 14, nullptr, 10));
  }
  ASSERT_NE(window, 0u) << "the viewer never named its window";
  XWindowProbe wm(testWmDisplay());
  const auto area = wm.clientArea(window);
  ASSERT_TRUE(area);
  // A client over the host's whole screen sees what the host posts.
  XTestClient host(plain_);
  host.showFocusedWindow();
  XWindowProbe plain(plain_);
  const int fKey = wm.keycodeOf(0x66);
  const int vKey = wm.keycodeOf(0x76);
  const int controlKey = wm.keycodeOf(0xffe3);
  const int hostF = plain.keycodeOf(0x66);
  const int hostV = plain.keycodeOf(0x76);
  ASSERT_TRUE(fKey && vKey && controlKey && hostF && hostV);
  // The window takes the keyboard: a click in it.
  wm.click(area->x + area->width / 2, area->y + area->height / 2);

  XClipboardPeer wmClipboard(testWmDisplay());
  XClipboardPeer plainClipboard(plain_);
  copyOnViewer(wmClipboard);
  std::vector<double> moves, keys;
  int shown = 0, sampled = 0;
  double pastedAt = -1;
  bool pasteHadPicture = false;
  bool pasted = false;
  int step = 0;
  const auto whole = [&] { return hostHasPicture(plainClipboard); };
  double wholeAt = -1;
  double going = 0;  // the share of the picture the viewer shows as through
  while (since(copy_) < kLimit.count()) {
    if (!pasted) {
      // A move to the other side of the picture, seen where it lands on the host.
      const double x = step % 2 ? 0.3 : 0.7;
      const auto before = Steady::now();
      wm.pointTo(area->x + static_cast<int>(area->width * x), area->y + area->height / 2);
      const auto moved = host.waitFor([&](const XTestClient::Event& e) {
        return e.kind == XTestClient::Event::Kind::motion && std::abs(e.x - 1920 * x) < 200;
      });
      moves.push_back(moved ? since(before) * 1000 : 20'000);
      const auto pressedAt = Steady::now();
      wm.typeKey(fKey);
      const auto key = host.waitFor([&](const XTestClient::Event& e) {
        return e.kind == XTestClient::Event::Kind::keyPress && e.detail == hostF;
      });
      keys.push_back(key ? since(pressedAt) * 1000 : 20'000);
    }
    // Half the picture through: the paste, and from then on what the person does waits behind
    // it, as it should.
    if (!pasted && going > 0.5) {
      pasted = true;
      wm.typeKey(vKey, {controlKey});
      std::fprintf(stderr, "pasted at %.1f s, %.2f through\n", since(copy_), going);
    }
    pipe_->command("stats");
    std::this_thread::sleep_for(500ms);  // the sampling pace
    for (const auto& line : tail_->lines()) {
      record(line);
      if (line.find("viewer debug: online") == std::string::npos || wholeAt >= 0) continue;
      ++sampled;
      const auto at = line.find("clipboard going ");
      if (at == std::string::npos) continue;
      ++shown;
      const std::string figures = line.substr(at + 16);
      const auto slash = figures.find('/');
      going = std::atof(figures.substr(0, slash).c_str()) /
              std::max(1.0, std::atof(figures.substr(slash + 1).c_str()));
    }
    if (wholeAt < 0 && whole()) wholeAt = since(copy_);
    if (wholeAt >= 0) break;
    ++step;
    if (!pasted) std::this_thread::sleep_for(3s);  // the person's pace
  }
  // The paste: the host's client sees Control+V once the picture is whole, and the picture is
  // on the host's clipboard then.
  const auto paste = host.waitFor([&](const XTestClient::Event& e) {
    return e.kind == XTestClient::Event::Kind::keyPress && e.detail == hostV &&
           (e.state & XTestClient::kControlMask) != 0;
  });
  if (paste) {
    pastedAt = since(copy_);
    pasteHadPicture = hostHasPicture(plainClipboard);
  }
  std::fprintf(stderr,
               "e2e_share: input: picture whole at %.1f s, paste seen at %.1f s (picture %s), "
               "%zu moves, %zu keys, clipboard shown in %d of %d samples\n",
               wholeAt, pastedAt, pasteHadPicture ? "there" : "not there", moves.size(),
               keys.size(), shown, sampled);
  printLatency("e2e-share-input-pointer", moves);
  printLatency("e2e-share-input-key", keys);
  // Seen by the host's client at most a second after the picture was whole is behind it: the
  // check of the clipboard runs on the bench's pace.
  const bool behind = paste && wholeAt >= 0 && pastedAt + 1 >= wholeAt && pasteHadPicture;
  std::printf("ratio e2e-share-paste-new-picture %d\n", behind ? 1 : 0);
  std::printf("ratio e2e-share-upload-shown %.3f\n",
              sampled ? static_cast<double>(shown) / sampled : 0.0);
  std::fflush(stdout);
  EXPECT_GT(wholeAt, 0) << "the picture never landed whole";
  for (double ms : moves) EXPECT_LE(ms, 1000) << "a move came late";
  for (double ms : keys) EXPECT_LE(ms, 1000) << "a key came late";
  EXPECT_TRUE(behind) << "the paste came before the picture, or without it";
  EXPECT_GT(shown, 0) << "the viewer never showed its clipboard on its way";
}

struct Uplink {
  const char* name;
  double rate;
  std::size_t bytes;
};

class E2eShareUplink : public E2eShare, public ::testing::WithParamInterface<Uplink> {
 protected:
  std::size_t pictureBytes() const override { return GetParam().bytes; }
};

TEST_P(E2eShareUplink, ViewerPictureLandsWholeOnOneLink) {
  ASSERT_NO_FATAL_FAILURE(start());
  PacedProxy proxy(programs_->hostRig->port,
                   PacedProxy::Options{.up = GetParam().rate,
                                       .down = kRate,
                                       .paceOnly = {},
                                       .segment = PacedProxy::kEthernetSegment});
  ASSERT_NO_FATAL_FAILURE(pairAndWatch("127.0.0.1:" + std::to_string(proxy.port())));
  const int joinedBefore = proxy.joined();
  XClipboardPeer wmClipboard(testWmDisplay());
  XClipboardPeer plainClipboard(plain_);
  copyOnViewer(wmClipboard);
  // The uplink carries the frames' acknowledgements and the pings too: three times the
  // picture's own time, and a minute.
  const auto limit = std::chrono::seconds(
      static_cast<long long>(3 * static_cast<double>(png_.size()) / GetParam().rate) + 60);
  const Figures figures =
      measure([&] { return hostHasPicture(plainClipboard); }, [] { return 0.0; }, {}, limit);
  const std::string name = std::string("uplink-") + GetParam().name;
  report(name.c_str(), figures, GetParam().rate);
  std::printf("ratio e2e-share-new-links-%s %d\n", name.c_str(), figures.links);
  std::fflush(stdout);
  EXPECT_GT(figures.whole, 0) << "the picture never landed whole";
  EXPECT_EQ(figures.drops, 0);
  EXPECT_EQ(figures.links, 0);
  EXPECT_LT(resentAt_, 0) << "the picture was sent again";
  EXPECT_EQ(proxy.joined(), joinedBefore);
}

INSTANTIATE_TEST_SUITE_P(Slow, E2eShareUplink,
                         ::testing::Values(Uplink{"2k", 2'000, 300'000},
                                           Uplink{"5k", 5'000, 1'200'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth::bench

int main(int argc, char** argv) {
  const char* missing = nullptr;
  if (!std::getenv("TESSARANTH_TEST_XVFB_DIR") || !std::getenv("TESSARANTH_TEST_WM_DIR")) {
    missing = "the test servers (scripts/run-bench.sh starts them)";
  } else if (!std::filesystem::exists("/usr/bin/zbarimg")) {
    missing = "zbarimg (zbar-tools)";
  } else if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    missing = "gnome-keyring-daemon";
  }
  if (missing) {
    std::printf("note: e2e_share: not run: it needs %s\n", missing);
    return 0;
  }
  // The keyring script and the programs' resources are found from the source folder.
  ::setenv("TESSARANTH_SOURCE_DIR", TESSARANTH_SOURCE_ROOT, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
