// The pipeline on real queues with encoders that take as long as the test says to open and to
// end: the session's queue goes on answering meanwhile, since neither runs there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/serial_queue.h"
#include "stream/stream_pipeline.h"
#include "support/fake_capture_source.h"
#include "support/fake_pipeline_displays.h"
#include "support/wait_until.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;

// A gate the test opens; whoever waits at it waits until then (at most a minute, so that a test
// that fails never hangs).
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What the encoders went through, from whichever thread.
struct Record {
  std::atomic<int> opening{0};              // the factory was entered
  std::atomic<int> opened{0};               // the factory returned an encoder
  std::atomic<int> ended{0};                // an encoder was destroyed
  std::atomic<bool> onSessionQueue{false};  // either happened on the session's queue
};

class SlowEncoder final : public FrameEncoder {
 public:
  SlowEncoder(const EncoderRequest& request, std::shared_ptr<Record> record,
              std::shared_ptr<Gate> endGate, std::shared_ptr<Executor> session)
      : request_(request),
        record_(std::move(record)),
        endGate_(std::move(endGate)),
        session_(std::move(session)) {}
  ~SlowEncoder() override {
    if (session_->isCurrent()) record_->onSessionQueue = true;
    endGate_->pass();
    ++record_->ended;
  }
  VideoCodec codec() const override { return request_.codec; }
  int width() const override { return request_.width; }
  int height() const override { return request_.height; }
  bool smooth() const override { return request_.smooth; }
  std::int64_t bitrate() const override { return request_.bitrate; }
  void setBitrate(std::int64_t bits) override { request_.bitrate = bits; }
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer>, bool, Quality) override {
    return std::nullopt;
  }
  void invalidate() override {}

 private:
  EncoderRequest request_;
  std::shared_ptr<Record> record_;
  std::shared_ptr<Gate> endGate_;
  std::shared_ptr<Executor> session_;
};

class PipelineEncoderQueueTest : public ::testing::Test {
 protected:
  PipelineEncoderQueueTest() {
    StreamPipelineWiring wiring;
    wiring.queue = session;
    wiring.pendingBytes = [] { return std::size_t{0}; };
    wiring.send = [](MsgType, Bytes) {};
    StreamPipeline::Parts parts;
    parts.displays = std::make_shared<test::FakePipelineDisplays>(displaysQueue);
    parts.capturer =
        test::FakeCaptureSource::factory(std::make_shared<test::FakeCaptureSource::Log>())();
    parts.encoders = [record = record, openGate = openGate, endGate = endGate, session = session](
                         const EncoderRequest& request, FrameEncoder::Output) {
      ++record->opening;
      if (session->isCurrent()) record->onSessionQueue = true;
      openGate->pass();
      ++record->opened;
      return std::make_unique<SlowEncoder>(request, record, endGate, session);
    };
    session->sync([&] { pipeline = StreamPipeline::make(std::move(wiring), std::move(parts)); });
  }
  ~PipelineEncoderQueueTest() override {
    openGate->open();
    endGate->open();
    session->syncFor(kWait, [&] {
      pipeline->stop();
      pipeline.reset();
    });
    waitUntil([&] { return record->ended == record->opened; });
  }

  bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, kWait, 5ms); }
  bool hasEncoder() {
    bool has = false;
    session->syncFor(kWait, [&] { has = pipeline->hasEncoder(); });
    return has;
  }
  // The session's queue runs a task within a generous bound.
  bool sessionAnswers() {
    return session->syncFor(10s, [] {});
  }

  std::shared_ptr<SerialQueue> session = SerialQueue::make("tessaranth.session");
  std::shared_ptr<SerialQueue> displaysQueue = SerialQueue::make("tessaranth.test.displays");
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::shared_ptr<Gate> openGate = std::make_shared<Gate>();
  std::shared_ptr<Gate> endGate = std::make_shared<Gate>();
  std::shared_ptr<StreamPipeline> pipeline;
};

TEST_F(PipelineEncoderQueueTest, TheSessionsQueueAnswersWhileTheEncoderOpens) {
  session->sync([&] { pipeline->configure(JsonValue::object()); });
  ASSERT_TRUE(waitUntil([&] { return record->opening == 1; }));
  EXPECT_TRUE(sessionAnswers()) << "the session's queue waits for the encoder's opening";
  EXPECT_FALSE(hasEncoder());

  openGate->open();
  EXPECT_TRUE(waitUntil([&] { return hasEncoder(); }));
  EXPECT_FALSE(record->onSessionQueue);
}

TEST_F(PipelineEncoderQueueTest, TheEncoderEndsOffTheSessionsQueue) {
  openGate->open();
  session->sync([&] { pipeline->configure(JsonValue::object()); });
  ASSERT_TRUE(waitUntil([&] { return hasEncoder(); }));

  EXPECT_TRUE(session->syncFor(10s, [&] { pipeline->stop(); }))
      << "the session's queue waits for the encoder's end";
  EXPECT_TRUE(sessionAnswers());
  EXPECT_EQ(record->ended, 0);
  endGate->open();
  EXPECT_TRUE(waitUntil([&] { return record->ended == 1; }));
  EXPECT_FALSE(record->onSessionQueue);
}

// The stream ends while its encoder opens: the encoder is ended unused once open, and never on
// the session's queue.
TEST_F(PipelineEncoderQueueTest, AnEncoderOpenedAfterTheEndIsEndedUnused) {
  session->sync([&] { pipeline->configure(JsonValue::object()); });
  ASSERT_TRUE(waitUntil([&] { return record->opening == 1; }));
  EXPECT_TRUE(session->syncFor(10s, [&] { pipeline->stop(); }));

  endGate->open();
  openGate->open();
  EXPECT_TRUE(waitUntil([&] { return record->ended == 1; }));
  EXPECT_FALSE(hasEncoder());
  EXPECT_FALSE(record->onSessionQueue);
}

}  // namespace
}  // namespace tessaranth
