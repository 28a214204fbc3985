// The host's whole stream as a peer sees it: a real session over loopback TCP (or through the
// relay double) in front of the real pipeline, which captures the test display, encodes it with
// x264, follows the pointer through XFixes and hears the PulseAudio null sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/x_connection.h"
#include "support/fake_host.h"
#include "support/monitor_pipelines.h"
#include "support/relay_server_double.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/test_sound_server.h"

namespace tessaranth::test {
namespace {

constexpr std::uint32_t kWhite = 0xffffff;
constexpr std::uint32_t kBlack = 0x000000;

int peakOf(const StreamSeen::Audio& audio) {
  int peak = 0;
  for (auto s : audio.samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

class StreamEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useTestSoundServer();
    display_ = testDisplay();
    auto opened = XConnection::open(display_);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
    monitor_ = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
    painter_ = std::make_unique<ScreenPainter>(display_);
    // Top left quarter white, the rest black.
    painter_->fill(0, 0, monitor_.width, monitor_.height, kBlack);
    painter_->fill(0, 0, monitor_.width / 2, monitor_.height / 2, kWhite);
    painter_->setCursor(68);
    painter_->warpPointer(monitor_.x + monitor_.width / 4, monitor_.y + monitor_.height / 4);
    painter_->sync();

    host_.pipelineFactory = test::monitorPipelines(display_, monitor_);
  }

  static StreamTestPeer::Options options(bool localCursor) {
    StreamTestPeer::Options options;
    // A smaller picture than the display keeps the sanitised build's encoder quick.
    options.clientInfo = JsonValue{{"client", "linux"},
                                   {"name", "Stream Test"},
                                   {"localCursor", localCursor},
                                   {"viewport", JsonValue{{"w", 960}, {"h", 540}}}};
    options.settings = JsonValue{{"video", true}, {"audio", true}, {"resolution", "balanced"}};
    return options;
  }

  // The picture, the pointer and the sound, as the peer read them.
  void expectStream(StreamTestPeer& peer, bool localCursor) {
    ASSERT_TRUE(peer.paired());

    // The pattern, in a decoded picture of the size the host announced.
    ASSERT_TRUE(peer.waitFor([](const StreamSeen& s) { return s.decodedFrames() >= 2; },
                             std::chrono::seconds(60)));
    StreamSeen seen = peer.seen();
    ASSERT_FALSE(seen.videoConfigs.empty());
    EXPECT_EQ(seen.videoConfigs[0].codec, 1);  // the peer decodes no HEVC
    ASSERT_FALSE(seen.frames.empty());
    EXPECT_EQ(seen.frames[0].id, 1u);
    EXPECT_TRUE(seen.frames[0].key);
    const VideoDecoderProbe::Picture* picture = nullptr;
    for (const auto& frame : seen.frames) {
      if (frame.picture) picture = &*frame.picture;
    }
    ASSERT_NE(picture, nullptr);
    const int w = picture->width;
    const int h = picture->height;
    EXPECT_EQ(std::uint32_t(w), seen.videoConfigs.back().width);
    EXPECT_EQ(std::uint32_t(h), seen.videoConfigs.back().height);
    EXPECT_LE(w, monitor_.width);
    // Inside each quarter, away from the edges between them (and the pointer, drawn into the
    // picture for a peer that does not draw it itself, in the white quarter).
    const int mx = w / 16;
    const int my = h / 16;
    EXPECT_NEAR(meanLuma(*picture, w / 2 + mx, my, w / 2 - 2 * mx, h / 2 - 2 * my), 16, 8);
    EXPECT_NEAR(meanLuma(*picture, mx, h / 2 + my, w - 2 * mx, h / 2 - 2 * my), 16, 8);
    EXPECT_NEAR(meanLuma(*picture, mx, my, w / 8, h / 8), 235, 8);

    // The pointer where it was warped to, then a move.
    ASSERT_TRUE(peer.waitFor([](const StreamSeen& s) { return !s.cursors.empty(); }));
    seen = peer.seen();
    EXPECT_NEAR(seen.cursors.back().x, 0.25f, 0.002f);
    EXPECT_NEAR(seen.cursors.back().y, 0.25f, 0.002f);
    EXPECT_TRUE(seen.cursors.back().visible);
    const std::size_t before = seen.cursors.size();
    painter_->warpPointer(monitor_.x + monitor_.width * 3 / 4, monitor_.y + monitor_.height / 2);
    painter_->sync();
    ASSERT_TRUE(peer.waitFor([before](const StreamSeen& s) {
      return s.cursors.size() > before && std::fabs(s.cursors.back().x - 0.75f) < 0.002f;
    }));
    seen = peer.seen();
    EXPECT_NEAR(seen.cursors.back().y, 0.5f, 0.002f);
    // One record per move: the pointer rests between them.
    EXPECT_EQ(seen.cursors.size(), before + 1);

    if (localCursor) {
      ASSERT_TRUE(peer.waitFor([](const StreamSeen& s) { return !s.shapes.empty(); }));
      seen = peer.seen();
      const auto& shape = seen.shapes.front();
      EXPECT_GT(shape.width, 0);
      EXPECT_GT(shape.height, 0);
      EXPECT_LT(shape.hotX, shape.width);
      ASSERT_GT(shape.png.size(), 8u);
      EXPECT_EQ(Bytes(shape.png.begin(), shape.png.begin() + 4), bytesOf("\x89PNG"));
    } else {
      EXPECT_TRUE(peer.seen().shapes.empty());
    }

    // The tone, announced once before its first samples (the monitor starts late).
    {
      TonePlayer tone;
      ASSERT_TRUE(peer.waitFor(
          [](const StreamSeen& s) {
            return std::any_of(s.audio.begin(), s.audio.end(),
                               [](const auto& a) { return peakOf(a) > 12000; });
          },
          std::chrono::seconds(30)));
    }
    seen = peer.seen();
    ASSERT_EQ(seen.audioConfigs.size(), 1u);
    EXPECT_EQ(seen.audioConfigs[0].sampleRate, 48000u);
    EXPECT_EQ(seen.audioConfigs[0].channels, 2);
    const auto config = std::find(seen.order.begin(), seen.order.end(), std::uint8_t(7));
    const auto data = std::find(seen.order.begin(), seen.order.end(), std::uint8_t(8));
    EXPECT_LT(config, data);
    int loudest = 0;
    for (const auto& audio : seen.audio) {
      EXPECT_EQ(audio.samples.size() % 2, 0u);
      EXPECT_FALSE(audio.samples.empty());
      loudest = std::max(loudest, peakOf(audio));
    }
    // Half scale, as 16-bit samples (another test may play into the same sink at once).
    EXPECT_GE(loudest, 15000);
    EXPECT_TRUE(seen.errors.empty()) << seen.errors.front();
  }

  XInputLock lock_;
  std::string display_;
  Monitor monitor_;
  std::unique_ptr<ScreenPainter> painter_;
  FakeHost host_;
};

TEST_F(StreamEndToEndTest, APeerOverLoopbackTcpSeesThePictureThePointerAndHearsTheSound) {
  StreamTestPeer peer(host_, options(false));
  expectStream(peer, false);
}

TEST_F(StreamEndToEndTest, TheSameStreamThroughTheRelayDoubleWithThePeerDrawingThePointer) {
  RelayServerDouble relay;
  StreamTestPeer peer(host_, relay, options(true));
  EXPECT_TRUE(peer.session()->relayed);
  expectStream(peer, true);
}

}  // namespace
}  // namespace tessaranth::test
