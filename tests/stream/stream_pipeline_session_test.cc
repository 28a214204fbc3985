#include <gtest/gtest.h>

#include <algorithm>

#include "session/session_fixture.h"
#include "stream/stream_pipeline_factory.h"
#include "support/fake_capture_source.h"
#include "support/fake_frame_encoder.h"
#include "support/fake_pipeline_displays.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"

namespace tessaranth {
namespace {

// A session with the real pipeline behind its port (fake capture, encoders and displays): what
// the peer sends steers the stream, and what the pipeline sends reaches the peer sealed.
class PipelineSessionTest : public test::SessionTest {
 protected:
  PipelineSessionTest() {
    StreamPipelineFactory::Parts parts{displays,
                                       test::FakeCaptureSource::factory(captureLog, capture),
                                       encoders.factory(),
                                       nullptr,
                                       {}};
    parts.encoderQueue = queue;
    StreamPipelineFactory factory(parts);
    host.pipelineFactory = [factory](StreamPipelineWiring wiring) {
      return factory.make(std::move(wiring));
    };
  }

  std::vector<test::TestPeer::Record> records(const Link& link, MsgType type) {
    std::vector<test::TestPeer::Record> result;
    for (const auto& r : link.peer->state().records) {
      if (r.type == byteOf(type)) result.push_back(r);
    }
    return result;
  }

  std::shared_ptr<test::FakePipelineDisplays> displays =
      std::make_shared<test::FakePipelineDisplays>(queue);
  std::shared_ptr<test::FakeCaptureSource::Log> captureLog =
      std::make_shared<test::FakeCaptureSource::Log>();
  std::shared_ptr<test::FakeCaptureSource*> capture =
      std::make_shared<test::FakeCaptureSource*>(nullptr);
  test::FakeEncoders encoders;
};

// The host gives freed memory back when its streams end, not only its links: the factory says
// when the last pipeline it made has ended, after that pipeline let its encoder go.
TEST_F(PipelineSessionTest, TheLastPipelineToEndIsReportedOnceItsEncoderIsGone) {
  int ended = 0;
  bool encodersGone = false;
  StreamPipelineFactory::Parts parts{displays,
                                     test::FakeCaptureSource::factory(captureLog, capture),
                                     encoders.factory(),
                                     nullptr,
                                     {}};
  parts.encoderQueue = queue;
  parts.lastEnded = [&] {
    ++ended;
    encodersGone = std::all_of(encoders.made.begin(), encoders.made.end(),
                               [](const auto& made) { return made->ended; });
  };
  StreamPipelineFactory factory(parts);
  auto wiring = [&] {
    StreamPipelineWiring w;
    w.queue = queue;
    w.pendingBytes = [] { return std::size_t{0}; };
    w.send = [](MsgType, Bytes) {};
    return w;
  };
  auto first = factory.make(wiring());
  auto second = factory.make(wiring());
  first->configure(JsonValue::object());
  second->configure(JsonValue::object());
  run();
  ASSERT_EQ(encoders.made.size(), 2u);
  first.reset();
  run();
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(encoders.made[0]->ended);
  second.reset();
  run();
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(encodersGone);
  // Counted afresh: the next stream's end is reported too.
  auto third = factory.make(wiring());
  third.reset();
  run();
  EXPECT_EQ(ended, 2);
}

TEST_F(PipelineSessionTest, FramesReachThePeerAndItsAcknowledgementsOpenTheWindow) {
  Link link = paired();
  link.peer->sendRecord(MsgType::clientInfo, jsonData({{"client", "mac"}}));
  run();
  ASSERT_EQ(captureLog->starts.size(), 1u);
  auto statuses = records(link, MsgType::status);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().json()["displayMode"], "mirror");

  test::FakeCaptureSource& capturer = **capture;
  for (int i = 0; i < 5; ++i) {
    capturer.deliver();
    run();
    ASSERT_EQ(encoders.waiting(), 1u);
    encoders.emit(100, i == 0, i == 0 ? Bytes{0, 0, 0, 1, 0x67} : Bytes{});
    run();
  }
  EXPECT_EQ(records(link, MsgType::videoConfig).size(), 1u);
  const auto frames = records(link, MsgType::videoFrame);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(ByteReader(frames.back().payload).u32(), 5u);

  // Five in flight at 60 fps: the next picture waits for the peer.
  capturer.deliver();
  run();
  EXPECT_EQ(encoders.waiting(), 0u);
  ByteWriter ack(4);
  ack.u32(5);
  link.peer->sendRecord(MsgType::frameAck, std::move(ack).take());
  run();
  EXPECT_EQ(encoders.waiting(), 1u);

  // The peer turns the video off: the capture stops; the link stays.
  link.peer->sendRecord(MsgType::settings, jsonData({{"video", false}}));
  run();
  EXPECT_EQ(captureLog->calls.back(), "stop");
  EXPECT_EQ(*link.closed, 0);
}

}  // namespace
}  // namespace tessaranth
