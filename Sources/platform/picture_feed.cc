#include "platform/picture_feed.h"

#include <atomic>

namespace tessaranth {

void PictureFeed::setSink(std::shared_ptr<PictureSink> sink) {
  sink_ = std::move(sink);
  presented_ = {};
  if (kept_) present();
}

void PictureFeed::show(DecodedFrame frame) {
  kept_ = std::move(frame);
  present();
}

void PictureFeed::refresh() {
  if (!kept_ || !sink_ || sink_->wantedSize() == presented_) return;
  present();
}

void PictureFeed::clear() {
  kept_ = DecodedFrame();
  presented_ = {};
  if (sink_) sink_->present(nullptr);
}

void PictureFeed::present() {
  if (!sink_) return;
  const ScreenSize size = sink_->wantedSize();
  // Nothing to draw into yet: the kept frame waits for refresh().
  if (size.width <= 0 || size.height <= 0) return;
  std::shared_ptr<ScreenPicture> buffer = freeBuffer();
  // A sink that holds more than it should: this picture is skipped, the next one comes.
  if (!buffer) return;
  if (!scaler_.toScreen(kept_, size.width, size.height, *buffer)) return;
  presented_ = size;
  sink_->present(std::move(buffer));
}

std::shared_ptr<ScreenPicture> PictureFeed::freeBuffer() {
  for (auto& buffer : buffers_) {
    if (!buffer) {
      buffer = std::make_shared<ScreenPicture>();
      return buffer;
    }
    // Only the feed holds it: the sink has let go, and nobody else can take it meanwhile
    // because copies are only handed out from here.
    if (buffer.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return buffer;
    }
  }
  return nullptr;
}

}  // namespace tessaranth
