// The end-to-end peer against a host whose pipeline plays back prepared records: real encoded
// video, cursor positions and sound, so the peer's reading and decoding are known to work before
// a real pipeline streams to it.

#include "support/stream_test_peer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "stream/audio_stream.h"
#include "stream/cursor_stream.h"
#include "stream/video_encoder.h"
#include "stream/video_messages.h"
#include "support/fake_stream_pipeline.h"

namespace tessaranth::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Left half dark, right half bright.
std::shared_ptr<PixelBuffer> halves() {
  auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      buffer->plane(0)[y * buffer->stride(0) + x] = x < kWidth / 2 ? 40 : 200;
  // The NV12 chroma plane has half the rows but as many bytes per row as the luma plane, since its
  // two components are interleaved. 128 in both is neutral grey, so only luma tells the halves
  // apart.
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth; ++x) buffer->plane(1)[y * buffer->stride(1) + x] = 128;
  return buffer;
}

// Three H.264 frames of the same picture as the pipeline would send them.
std::vector<std::pair<MsgType, Bytes>> videoRecords() {
  // The lock, the condition and the list are declared before the encoder, so they are still there
  // for its callback until the encoder has been destroyed.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EncodedFrame> frames;
  VideoEncoder encoder(VideoCodec::h264, kWidth, kHeight, 30, 2'000'000, false,
                       [&](std::optional<EncodedFrame> frame, bool) {
                         std::lock_guard lock(mutex);
                         if (frame) frames.push_back(std::move(*frame));
                         changed.notify_all();
                       });
  auto picture = halves();
  for (std::size_t i = 0; i < 3; ++i) {
    // Only the first picture asks for a key frame. Waiting for each output before the next encode
    // keeps one picture in the encoder at a time; an output without a frame adds nothing to the
    // list, so the wait would then run out and fail.
    EXPECT_TRUE(encoder.encode(picture, i == 0, VideoEncoder::Quality::normal));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() > i; }));
  }
  // One builder serves all three frames because it carries state between them: the ids run 1, 2,
  // 3, and only the first frame is expected to bring a configuration along.
  VideoMessages messages;
  std::vector<std::pair<MsgType, Bytes>> records;
  for (const auto& frame : frames) {
    auto out = messages.build(frame, VideoCodec::h264, kWidth, kHeight, false, {}, Rect::unit());
    if (out.config) records.emplace_back(MsgType::videoConfig, *out.config);
    records.emplace_back(MsgType::videoFrame, out.frame);
  }
  return records;
}

// A pipeline that sends `records` once the peer's settings arrive, and notes acknowledgements.
class PlaybackPipeline final : public StreamPipelinePort {
 public:
  // Shared between the pipeline and the test, which reads it from its own thread; the mutex guards
  // both the ids and the starting limit.
  struct Acks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> ids;
    std::int64_t startingLimit = 0;
  };
  PlaybackPipeline(StreamPipelineWiring wiring, std::vector<std::pair<MsgType, Bytes>> records,
                   std::shared_ptr<Acks> acks)
      : wiring_(std::move(wiring)), records_(std::move(records)), acks_(std::move(acks)) {}

  void limitStartingBitrate(std::int64_t bits) override {
    std::lock_guard lock(acks_->mutex);
    acks_->startingLimit = bits;
  }
  void configure(const JsonValue&) override {}
  void updateSettings(const JsonValue&) override {
    // Each call sends the whole list again, so the counts the tests expect hold for a single
    // settings message per pipeline.
    for (auto& [type, payload] : records_) wiring_.send(type, payload);
  }
  void updateViewport(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  bool updateView(ByteView) override { return true; }
  std::string describeChoice(ByteView) const override { return "main"; }
  void select(ByteView) override {}
  void ack(std::uint32_t id) override {
    std::lock_guard lock(acks_->mutex);
    acks_->ids.push_back(id);
    acks_->changed.notify_all();
  }
  void requestKeyframe() override {}
  bool follow(DisplayId) override { return false; }
  void displaysChanged() override {}
  void stop() override {}
  bool videoOn() const override { return true; }
  std::string displayMode() const override { return "mirror"; }
  std::optional<PipelineStages> lastStages() const override { return std::nullopt; }

 private:
  StreamPipelineWiring wiring_;
  std::vector<std::pair<MsgType, Bytes>> records_;
  std::shared_ptr<Acks> acks_;
};

// Prepares ten records once per test and has the host build a PlaybackPipeline from them. The
// tests differ only in how the peer reaches the host, and share expectPlayback for everything the
// peer should have read.
class StreamTestPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = videoRecords();
    ASSERT_EQ(records_.size(), 4u);  // one configuration, three frames
    records_.emplace_back(MsgType::cursor, CursorStream::cursorPayload(0.5f, 0.25f, true));
    records_.emplace_back(MsgType::cursorShape,
                          CursorStream::shapePayload(24, 24, 2, 3, bytesOf("\x89PNG")));
    records_.emplace_back(MsgType::audioConfig, AudioStream::configPayload());
    // Two stereo sample pairs, with full scale among them so that the conversion's upper end is
    // covered.
    AudioBuffer tone;
    tone.samples = {0.5f, -0.5f, 0.25f, 1.0f};
    tone.ptsMicros = 12'500'000;
    Bytes audio = AudioStream::interleavedS16(tone)->payload;
    // Writes the time over the first eight bytes of the payload, highest byte first: the shift
    // runs from 56 down to 0, and 12,500,000 ends in the bytes BE BC 20.
    for (std::size_t i = 0; i < 8; ++i) {
      audio[i] = static_cast<std::uint8_t>(tone.ptsMicros >> (56 - 8 * i));
    }
    records_.emplace_back(MsgType::audioData, audio);
    records_.emplace_back(MsgType::cursor, Bytes{0x3F, 0});                    // cut short
    records_.emplace_back(MsgType::status, jsonData({{"message", nullptr}}));  // not the stream's
    // Each pipeline gets its own copy of the records but shares the acknowledgements, which is how
    // the test sees what the peer sent back.
    host_.pipelineFactory =
        [this](StreamPipelineWiring wiring) -> std::unique_ptr<StreamPipelinePort> {
      return std::make_unique<PlaybackPipeline>(std::move(wiring), records_, acks_);
    };
  }

  void expectPlayback(StreamTestPeer& peer) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run.
    ASSERT_TRUE(peer.paired());
    // Ten records are sent but nine are expected here, because the status record is not part of
    // the stream.
    ASSERT_TRUE(peer.waitFor([](const StreamSeen& s) { return s.order.size() >= 9; }));
    const StreamSeen seen = peer.seen();

    ASSERT_EQ(seen.videoConfigs.size(), 1u);
    EXPECT_EQ(seen.videoConfigs[0].codec, 1);
    EXPECT_EQ(seen.videoConfigs[0].width, std::uint32_t(kWidth));
    ASSERT_EQ(seen.frames.size(), 3u);
    EXPECT_EQ(seen.frames[0].id, 1u);
    EXPECT_TRUE(seen.frames[0].key);
    EXPECT_FALSE(seen.frames[1].key);
    EXPECT_EQ(seen.decodedFrames(), 3);
    const auto& picture = *seen.frames[2].picture;
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    // Inside each half, away from the edge between them.
    EXPECT_NEAR(meanLuma(picture, 0, 0, kWidth / 2 - 8, kHeight), 40, 4);
    EXPECT_NEAR(meanLuma(picture, kWidth / 2 + 8, 0, kWidth, kHeight), 200, 4);
    // The area starts at column 320, one past the last, so it holds no pixel and the mean is
    // expected to be 0.
    EXPECT_EQ(meanLuma(picture, kWidth, 0, 10, 10), 0);

    ASSERT_EQ(seen.cursors.size(), 1u);
    EXPECT_EQ(seen.cursors[0].x, 0.5f);
    EXPECT_EQ(seen.cursors[0].y, 0.25f);
    EXPECT_TRUE(seen.cursors[0].visible);
    ASSERT_EQ(seen.shapes.size(), 1u);
    EXPECT_EQ(seen.shapes[0].hotY, 3.0f);
    EXPECT_EQ(seen.shapes[0].png, bytesOf("\x89PNG"));
    ASSERT_EQ(seen.audioConfigs.size(), 1u);
    EXPECT_EQ(seen.audioConfigs[0].sampleRate, 48000u);
    EXPECT_EQ(seen.audioConfigs[0].channels, 2);
    ASSERT_EQ(seen.audio.size(), 1u);
    EXPECT_EQ(seen.audio[0].ptsMicros, 12'500'000u);
    // Samples are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383, 0.25 gives
    // 8191.75 and so 8191, and 1.0 stays at 32767 without wrapping.
    EXPECT_EQ(seen.audio[0].samples, (std::vector<std::int16_t>{16383, -16383, 8191, 32767}));
    ASSERT_EQ(seen.errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The cut-short record must leave this one error and no second cursor.
    EXPECT_EQ(seen.errors[0].rfind("cursor: ", 0), 0u) << seen.errors[0];
    EXPECT_EQ(seen.order.size(), 9u);

    // Every frame was acknowledged by its id.
    std::unique_lock lock(acks_->mutex);
    // Acknowledgements travel back on their own, so the last may still be on its way when the peer
    // has already seen every record.
    EXPECT_TRUE(acks_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return acks_->ids.size() >= 3; }));
    EXPECT_EQ(acks_->ids, (std::vector<std::uint32_t>{1, 2, 3}));
  }

  std::vector<std::pair<MsgType, Bytes>> records_;
  std::shared_ptr<PlaybackPipeline::Acks> acks_ = std::make_shared<PlaybackPipeline::Acks>();
  // Declared last and so destroyed first, while the records and acknowledgements its factory
  // reaches through this still exist.
  FakeHost host_;
};

TEST_F(StreamTestPeerTest, ReadsDecodesAndAcknowledgesAHostsStreamOverTcp) {
  StreamTestPeer peer(host_);
  expectPlayback(peer);
  std::lock_guard lock(acks_->mutex);
  // The initial value: a direct connection sets no starting limit. The lock can be taken here
  // because expectPlayback released its own on return.
  EXPECT_EQ(acks_->startingLimit, 0);
}

TEST_F(StreamTestPeerTest, TheSameStreamThroughTheRelayDouble) {
  // Declared before the peer, so it outlives the connection that runs through it.
  RelayServerDouble relay;
  StreamTestPeer peer(host_, relay, {});
  expectPlayback(peer);
  EXPECT_TRUE(peer.session()->relayed);
  std::lock_guard lock(acks_->mutex);
  EXPECT_EQ(acks_->startingLimit, StreamPipelinePort::kRelayStartBitrate);
}

}  // namespace
}  // namespace tessaranth::test
