/*
 * Streams a painted test display through the real pipeline and checks that the video handed to the
 * peer decodes to the painted colours. The pipeline is built, configured and destroyed on the
 * session queue, while the test thread waits on Received for a key frame. The send callback fills
 * Received, and the first two records are read as configuration and frame only after the pipeline
 * is gone.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/serial_queue.h"
#include "platform/x_connection.h"
#include "stream/stream_pipeline_factory.h"
#include "support/fake_pipeline_displays.h"
#include "support/screen_painter.h"
#include "support/test_display.h"
#include "support/video_decoder_probe.h"
#include "wire/byte_reader.h"

namespace tessaranth {
namespace {

// What the peer received, shared with the session's queue.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<MsgType, Bytes>> records;

  void add(MsgType type, Bytes payload) {
    std::lock_guard lock(mutex);
    records.emplace_back(type, std::move(payload));
    changed.notify_all();
  }
  // Waits (bounded) until a key VIDEO_FRAME has arrived.
  bool waitForKeyFrame() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [type, payload] : records) {
        // A frame record opens with 13 bytes: its id in bytes 0 to 3, then flags in byte 4, whose
        // lowest bit marks a key frame. Asking for more than 13 keeps the flag read in bounds and
        // rules out a frame without video data.
        if (type == MsgType::videoFrame && payload.size() > 13 && (payload[4] & 1)) return true;
      }
      return false;
    });
  }
};

// The real road: X capture of the test display, x264, the pipeline on a real session queue.
TEST(StreamPipelineX11Test, StreamsTheTestDisplayAsDecodableVideo) {
  test::XInputLock lock;
  const std::string display = test::testDisplay();
  auto opened = XConnection::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  test::ScreenPainter painter(display);
  painter.fill(0, 0, monitor.width / 2, monitor.height, 0xff0000);
  // The right part takes what the halving leaves, so an odd width is covered too: 1367 gives 683
  // and 684.
  painter.fill(monitor.width / 2, 0, monitor.width - monitor.width / 2, monitor.height, 0x0000ff);
  painter.sync();

  auto session = SerialQueue::make("tessaranth.session");
  auto displays =
      std::make_shared<test::FakePipelineDisplays>(SerialQueue::make("tessaranth.displays"));
  const Size size{double(monitor.width), double(monitor.height)};
  displays->current = TargetDisplay{monitor.id, size, size, {}};
  StreamPipelineFactory factory({displays, screenCaptures(display), videoEncoders(), nullptr,
                                 StreamPipelineFactory::cursorsOf(display)});

  Received received;
  StreamPipelineWiring wiring;
  wiring.queue = session;
  wiring.pendingBytes = [] { return std::size_t(0); };
  // The video alone: the pointer's records come in between on their own timer.
  wiring.send = [&](MsgType type, Bytes payload) {
    if (type == MsgType::cursor || type == MsgType::cursorShape) return;
    received.add(type, std::move(payload));
  };
  std::unique_ptr<StreamPipelinePort> pipeline;
  session->sync([&] {
    pipeline = factory.make(wiring);
    pipeline->configure(JsonValue::parse(
        R"({"viewport": {"w": 960, "h": 540}, "settings": {"resolution": "balanced"}})"));
  });
  ASSERT_TRUE(received.waitForKeyFrame());
  // Destroyed on the queue it was made on, and before the records are examined, because send holds
  // a reference to received.
  session->sync([&] { pipeline.reset(); });

  std::lock_guard guard(received.mutex);
  ASSERT_GE(received.records.size(), 2u);
  EXPECT_EQ(received.records[0].first, MsgType::videoConfig);
  ByteReader config(received.records[0].second);
  EXPECT_EQ(config.u8(), 1);  // H.264
  EXPECT_EQ(config.u32(), 960u);
  EXPECT_EQ(config.u32(), 540u);
  const Bytes& frame = received.records[1].second;
  ASSERT_EQ(received.records[1].first, MsgType::videoFrame);
  EXPECT_EQ(ByteReader(frame).u32(), 1u);

  test::VideoDecoderProbe decoder(false);
  // One codec byte and two four-byte sizes fill the first 9 bytes of the configuration; the
  // parameter sets follow. They go ahead of the frame's data so that the decoder knows them before
  // the picture.
  std::vector<std::uint8_t> unit(received.records[0].second.begin() + 9,
                                 received.records[0].second.end());
  unit.insert(unit.end(), frame.begin() + 13, frame.end());
  auto picture = decoder.decode(unit);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 960);
  EXPECT_EQ(picture->height, 540);
  // Red on the left, blue on the right (BT.709 video-range luma).
  EXPECT_NEAR(picture->luma[270 * 960 + 100], 63, 8);
  // With the BT.709 weights red gives 16 + 219 * 0.2126, about 63, and blue 16 + 219 * 0.0722,
  // about 32.
  EXPECT_NEAR(picture->luma[270 * 960 + 860], 32, 8);
}

}  // namespace
}  // namespace tessaranth
