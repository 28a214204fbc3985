// A real window stream over the X capture, on the display with a window manager: pictures of a
// helper window as it changes, and the stream's end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "platform/x_window_capture.h"
#include "stream/captured_window_stream.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth {
namespace {

using namespace std::chrono_literals;
using test::XWindowProbe;

// In seconds of real time. The settling time of 500 ms therefore spans about ten ticks.
constexpr double kInterval = 0.05;
// Long enough for several ticks: what has not come by then is taken not to come.
constexpr auto kSettle = 500ms;

struct Frame {
  int width, height;
  std::uint32_t rgb;
};

// Handlers run on the frames queue, while the tests run on their own thread. Both sides reach
// pictures_ and stops_ only under mutex_, and changed_ wakes a test that is waiting for a count.
class CapturedWindowStreamWmTest : public ::testing::Test {
 protected:
  // The sync returns once the queue has run what was left of the stream. Without it a late handler
  // could use the mutex and the vectors after they are destroyed.
  ~CapturedWindowStreamWmTest() override {
    stream_.reset();
    frames_->sync([] {});
  }

  // Returns a stream that has its handlers but is not started, so the first picture cannot be
  // missed.
  std::shared_ptr<WindowStream> makeStream(std::uint32_t window, WindowStream::Shape shape) {
    auto stream = capturedWindowStreams(frames_, capture_)(window, shape);
    stream->onFrame = [this](std::uint64_t, std::shared_ptr<const PixelBuffer> picture) {
      // Takes the middle pixel: for a 200 x 100 picture that is row 50 and byte 400 within the
      // row. The bytes are blue, green, red.
      const std::uint8_t* p = picture->plane(0) + (picture->height() / 2) * picture->stride(0) +
                              (picture->width() / 2) * 4;
      std::lock_guard lock(mutex_);
      pictures_.push_back({picture->width(), picture->height(),
                           std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]});
      changed_.notify_all();
    };
    stream->onStop = [this](std::optional<WindowCaptureError> error) {
      std::lock_guard lock(mutex_);
      stops_.push_back(error);
      changed_.notify_all();
    };
    return stream;
  }

  // Turns the callback, which comes from the queue, into a blocking call. A timeout also returns
  // nullopt, the value for success, so the recorded failure is what marks the test.
  std::optional<WindowCaptureError> start(WindowStream& stream) {
    std::promise<std::optional<WindowCaptureError>> done;
    stream.start([&](std::optional<WindowCaptureError> error) { done.set_value(error); });
    // Taking the future after the start is fine, because the promise keeps a result that was set
    // earlier.
    auto result = done.get_future();
    if (result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the start did not complete";
      return std::nullopt;
    }
    return result.get();
  }

  // The pictures so far, once there are at least `count` or after `timeout`.
  std::vector<Frame> pictures(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // A timeout is no error here: the caller gets what has come so far. Tests use this to show
    // that nothing more came, asking for one picture too many with 0 ms and comparing the size.
    changed_.wait_for(lock, timeout, [&] { return pictures_.size() >= count; });
    return pictures_;
  }

  std::vector<std::optional<WindowCaptureError>> stops(std::size_t count,
                                                       std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stops_.size() >= count; });
    return stops_;
  }

  // Declared first, so the lock is taken before the members below open the display and released
  // after they are gone.
  test::WmDisplayLock lock_;
  XWindowProbe x_{test::testWmDisplay()};
  test::TestWindowsProcess windows_{TESSARANTH_TEST_WINDOWS, test::testWmDisplay()};
  std::shared_ptr<SerialQueue> frames_ = SerialQueue::make("tessaranth.windows.frames");
  std::shared_ptr<XWindowCapture> capture_ =
      std::make_shared<XWindowCapture>(test::testWmDisplay());
  std::shared_ptr<WindowStream> stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> pictures_;
  std::vector<std::optional<WindowCaptureError>> stops_;
};

TEST_F(CapturedWindowStreamWmTest, OnePicturePerChangeAndOneAfterANewShape) {
  const std::uint32_t window = windows_.newWindow("colour=ff0000 size=400x200 at=20,20");
  const std::string id = std::to_string(window);
  // A stream cannot start on a window that is not viewable, so the test waits for the mapping to
  // take effect.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  // Covered by another window all along.
  const std::uint32_t cover = windows_.newWindow("colour=0000ff size=500x300 at=0,0");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(cover); }));
  stream_ = makeStream(window, {200, 200, kInterval});
  ASSERT_EQ(start(*stream_), std::nullopt);

  auto seen = pictures(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].width, 200);
  EXPECT_EQ(seen[0].height, 100);
  EXPECT_EQ(seen[0].rgb, 0xff0000u);

  // Ticks with nothing drawn, and a repaint in the same colour: no new picture.
  windows_.command("set " + id + " colour=ff0000");
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(pictures(2, 0ms).size(), 1u);

  windows_.command("set " + id + " colour=00ff00");
  seen = pictures(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].rgb, 0x00ff00u);

  // The window is not repainted here, so the new shape alone has to bring the third picture. After
  // it the stream rests again.
  stream_->update({100, 100, kInterval});
  seen = pictures(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].width, 100);
  EXPECT_EQ(seen[2].height, 50);
  EXPECT_EQ(seen[2].rgb, 0x00ff00u);
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(pictures(4, 0ms).size(), 3u);
  EXPECT_TRUE(stops(1, 0ms).empty());
}

TEST_F(CapturedWindowStreamWmTest, UnmappingTheWindowEndsTheStreamThroughOnStop) {
  const std::uint32_t window = windows_.newWindow("colour=ff0000");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  stream_ = makeStream(window, {100, 100, kInterval});
  ASSERT_EQ(start(*stream_), std::nullopt);
  // Waiting for the first picture makes sure that the unmapping hits a running stream.
  ASSERT_EQ(pictures(1).size(), 1u);

  windows_.command("unmap " + std::to_string(window));
  auto ended = stops(1);
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_TRUE(ended[0]);
  EXPECT_EQ(ended[0]->kind, WindowCaptureError::Kind::notViewable);
  // The window comes back, but the ended stream must neither resume nor report a second end.
  windows_.command("map " + std::to_string(window));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(pictures(2, 0ms).size(), 1u);
  EXPECT_EQ(stops(2, 0ms).size(), 1u);
}

TEST_F(CapturedWindowStreamWmTest, NothingAfterStop) {
  const std::uint32_t window = windows_.newWindow("colour=ff0000");
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  stream_ = makeStream(window, {100, 100, kInterval});
  ASSERT_EQ(start(*stream_), std::nullopt);
  ASSERT_EQ(pictures(1).size(), 1u);

  stream_->stop();
  // On a running stream the colour would give a picture and the destruction an onStop. After
  // stop() neither may arrive.
  windows_.command("set " + std::to_string(window) + " colour=0000ff");
  windows_.command("destroy " + std::to_string(window));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(pictures(2, 0ms).size(), 1u);
  EXPECT_TRUE(stops(1, 0ms).empty());
}

TEST_F(CapturedWindowStreamWmTest, AWindowOnAnotherDesktopCannotStart) {
  // There is no wait for the window to become viewable: on another desktop it is not, and that is
  // the error expected from the start.
  const std::uint32_t window = windows_.newWindow("colour=ff0000 desktop=3");
  stream_ = makeStream(window, {100, 100, kInterval});
  auto error = start(*stream_);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, WindowCaptureError::Kind::notViewable);
  std::this_thread::sleep_for(kSettle);
  EXPECT_TRUE(pictures(1, 0ms).empty());
  EXPECT_TRUE(stops(1, 0ms).empty());
}

}  // namespace
}  // namespace tessaranth
