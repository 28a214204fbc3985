// A file on its way from a paired phone to the real program on a desktop with a window manager:
// the main window's files panel shows the transfer's meter, and a click on its "Cancel" through
// XTest ends the transfer on both ends: the phone is told, the partial file goes, the row stops.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "files/file_msg.h"
#include "platform/png_encoder.h"
#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"
#include "support/child_process.h"
#include "support/host_process_rig.h"
#include "support/host_window_watch.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "support/x_window_probe.h"
#include "wire/framed_connection.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kOfferId = 7;
constexpr std::uint64_t kFileSize = 8'000'000;
constexpr std::size_t kChunk = 65'536;
constexpr std::size_t kChunksSent = 64;  // about half of the file

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool amberAt(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    // Vem::amber(), #FF8A3D, as a lit cell of a meter shows it.
    return std::abs(p[0] - 0xFF) < 10 && std::abs(p[1] - 0x8A) < 14 && std::abs(p[2] - 0x3D) < 14;
  }
};

// A transfer meter in the picture: a row of at least six amber cells 3 to 6 pixels wide with
// gaps of 1 to 3 pixels between them (text and lights never make such a row). Its first cell's
// left edge and its vertical middle.
struct Meter {
  int left = 0;
  int middle = 0;
};

std::optional<Meter> findMeter(const Shot& shot) {
  for (int y = 0; y < shot.height; ++y) {
    int cells = 0;
    int firstLeft = -1;
    int runStart = -1;
    int lastEnd = -1;
    for (int x = 0; x <= shot.width; ++x) {
      const bool amber = x < shot.width && shot.amberAt(x, y);
      if (amber && runStart < 0) runStart = x;
      if (!amber && runStart >= 0) {
        const int run = x - runStart;
        const bool cell = run >= 3 && run <= 6;
        const bool close = lastEnd >= 0 && runStart - lastEnd >= 1 && runStart - lastEnd <= 3;
        if (cell && (cells == 0 || close)) {
          if (cells == 0) firstLeft = runStart;
          ++cells;
        } else {
          cells = cell ? 1 : 0;
          firstLeft = cell ? runStart : -1;
        }
        lastEnd = x;
        runStart = -1;
        if (cells >= 6) {
          // The cells are 4 high: the middle is 1.5 below the first row found.
          return Meter{firstLeft, y + 2};
        }
      }
    }
  }
  return std::nullopt;
}

class TransferWmTest : public ::testing::Test {
 protected:
  TransferWmTest() {
    setenv("TESSARANTH_VERBOSE", "1", 1);
    // Two columns at scale 1: the files section heads the left one under the linked card.
    setenv("TESSARANTH_SHOW_WINDOW", "1000x1100", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_QPA_PLATFORM");
  }
  ~TransferWmTest() override { unsetenv("TESSARANTH_SHOW_WINDOW"); }

  std::optional<ChildProcess> startHost() {
    return ChildProcess::spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", TESSARANTH_EXECUTABLE});
  }

  std::optional<XRect> mapped(std::uint32_t window, int width, int height) {
    return viewableAt(x->raw(), x->root(), window, width, height);
  }

  // The screen inside `area` now, also kept as a PNG under `name` beside the test's output.
  Shot grab(const XRect& area, const std::string& name) {
    Shot shot;
    const auto view = grabber->grab(area);
    if (!view) return shot;
    shot.width = view->width;
    shot.height = view->height;
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(shot.width) * shot.height * 4);
    for (int y = 0; y < shot.height; ++y) {
      const std::uint8_t* row = view->data + static_cast<std::size_t>(y) * view->stride;
      for (int px = 0; px < shot.width; ++px) {
        const std::size_t at = static_cast<std::size_t>(y) * shot.width + px;
        for (int channel = 0; channel < 3; ++channel) {
          shot.rgb[at * 3 + channel] = row[px * 4 + 2 - channel];
          rgba[at * 4 + channel] = row[px * 4 + 2 - channel];
        }
        rgba[at * 4 + 3] = 255;
      }
    }
    if (const auto png = encodePng(shot.width, shot.height, rgba)) {
      const char* outputs = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR");
      const fs::path folder = outputs ? outputs : "wm-artefacts";
      fs::create_directories(folder);
      std::ofstream(folder / (name + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
    }
    return shot;
  }

  // The partial downloads the host keeps while files arrive.
  std::vector<fs::path> partials() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(rig.home / "support" / "Incoming", error)) {
      if (entry.path().extension() == ".part") found.push_back(entry.path());
    }
    return found;
  }

  WmDisplayLock lock;
  HostProcessRig rig{HostProcessRig::Display::xvfbWm};
  std::unique_ptr<XConnection> x = wmConnection();
  std::unique_ptr<XScreenGrabber> grabber = wmScreenGrabber();
  XWindowProbe probe{testWmDisplay()};
};

bool hasRecord(const TestPeer::State& state, std::uint8_t type) {
  for (const auto& record : state.records) {
    if (record.type == type) return true;
  }
  return false;
}

TEST_F(TransferWmTest, CancelReachesBothEnds) {
  auto host = startHost();
  ASSERT_TRUE(host);
  std::string seen;
  const auto window = mainWindowId(*host, seen);
  ASSERT_TRUE(window) << "no \"main window\" line in:\n" << seen;
  const auto area = mapped(*window, 1000, 1100);
  ASSERT_TRUE(area) << "the window never mapped";

  // The paired phone links, says it takes files and offers one of 8 MB.
  auto queue = SerialQueue::make("test.phone");
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0);
  auto phone = TestPeer::make(FramedConnection::make(fd, queue), queue);
  TestPeer::Options options;
  options.deviceId = rig.deviceId;
  phone->resume(rig.device.key, rig.hostId, options);
  ASSERT_TRUE(
      phone->waitFor([](const TestPeer::State& s) { return s.established || s.closed; }, 10s));
  ASSERT_TRUE(phone->state().established) << phone->state().error.value_or("closed");
  phone->keepAlive();
  phone->sendRecord(MsgType::clientInfo,
                    jsonData(JsonValue{{"client", "phone"}, {"name", "Test Phone"}}));
  // Once the link is live the host's file centre says hello; records before that are dropped.
  ASSERT_TRUE(phone->waitFor(
      [](const TestPeer::State& s) { return hasRecord(s, hostTypeByte(FileOp::hello)); }, 10s))
      << "the link never became live";
  phone->sendRecord(clientTypeByte(FileOp::hello), Bytes{1});
  FileOffer offer;
  offer.id = kOfferId;
  offer.size = kFileSize;
  offer.batch = 1;
  offer.count = 1;
  offer.name = "film.bin";
  offer.mime = "application/octet-stream";
  phone->sendRecord(clientTypeByte(FileOp::offer), offer.encoded());
  ASSERT_TRUE(phone->waitFor(
      [](const TestPeer::State& s) { return hasRecord(s, hostTypeByte(FileOp::accept)); }, 10s))
      << "the host never accepted the offer:\n"
      << [&] {
           std::string lines;
           while (auto line = host->readLine(1s)) lines += *line + "\n";
           return lines;
         }();

  // About half of it arrives; then the phone waits.
  const Bytes chunk(kChunk, 0x5A);
  for (std::size_t i = 0; i < kChunksSent; ++i) {
    phone->sendRecord(clientTypeByte(FileOp::chunk), FileMsg::chunk(kOfferId, i * kChunk, chunk));
  }

  // The row's meter shows on the screen.
  std::optional<Meter> meter;
  for (int attempt = 0; attempt < 50 && !meter; ++attempt) {
    meter = findMeter(grab(*area, "transfer-meter"));
    if (!meter) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(meter) << "no transfer meter on the screen (see transfer-meter.png)";
  EXPECT_EQ(partials().size(), 1u);

  // "Cancel" stands 12 to the right of the 96-wide meter, centred on it. A loaded machine can
  // lay the row out again between the look and the click: while the phone has heard nothing and
  // the meter is still there, look again and click again.
  const auto told = [](const TestPeer::State& s) {
    return hasRecord(s, hostTypeByte(FileOp::cancel));
  };
  bool cancelled = false;
  for (int click = 0; click < 3 && !cancelled; ++click) {
    if (click > 0) {
      meter = findMeter(grab(*area, "transfer-meter-again"));
      if (!meter) {
        cancelled = phone->waitFor(told, 20s);
        break;
      }
    }
    probe.click(area->x + meter->left + 96 + 12 + 24, area->y + meter->middle);
    cancelled = phone->waitFor(told, 15s);
  }
  ASSERT_TRUE(cancelled) << "the phone was never told";
  for (const auto& record : phone->state().records) {
    if (record.type != hostTypeByte(FileOp::cancel)) continue;
    EXPECT_EQ(FileMsg::readIdByte(record.payload).id, kOfferId);
  }
  // The host dropped its partial file and the row no longer moves.
  bool stopped = false;
  for (int attempt = 0; attempt < 50 && !stopped; ++attempt) {
    stopped = partials().empty() && !findMeter(grab(*area, "transfer-cancelled"));
    if (!stopped) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(stopped) << "the partial file or the meter is still there";

  phone->close();
  expectCleanExit(*host, 15s);
}

}  // namespace
}  // namespace tessaranth::test
