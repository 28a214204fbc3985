#include "platform/picture_feed.h"

#include <atomic>
#include <cstring>

namespace tessaranth {

void PictureFeed::setSink(std::shared_ptr<PictureSink> sink) {
  sink_ = std::move(sink);
  presented_ = {};
  last_ = nullptr;
  if (kept_) present();
}

void PictureFeed::show(DecodedFrame frame) {
  kept_ = std::move(frame);
  present();
}

void PictureFeed::keep(DecodedFrame frame) { kept_ = std::move(frame); }

void PictureFeed::presentKept() {
  if (kept_) present();
}

void PictureFeed::refresh() {
  if (!kept_ || !sink_ || sink_->wantedSize() == presented_) return;
  present();
}

void PictureFeed::clear() {
  kept_ = DecodedFrame();
  presented_ = {};
  last_ = nullptr;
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
  markChangedRows(*buffer);
  last_ = buffer.get();
  presented_ = size;
  sink_->present(std::move(buffer));
}

void PictureFeed::markChangedRows(ScreenPicture& picture) const {
  picture.changedTop = 0;
  picture.changedBottom = picture.height;
  // Only against a picture that is still as it was presented, never the buffer just written.
  const ScreenPicture* last = last_;
  if (!last || last == &picture || last->width != picture.width || last->height != picture.height ||
      last->stride != picture.stride)
    return;
  const auto row = [&](const ScreenPicture& p, int y) {
    return p.pixels.data() + static_cast<std::size_t>(y) * p.stride;
  };
  const auto bytes = static_cast<std::size_t>(picture.width) * 4;
  // From both ends: a picture that changed everywhere costs two rows.
  int top = 0;
  while (top < picture.height && std::memcmp(row(picture, top), row(*last, top), bytes) == 0) ++top;
  int bottom = picture.height;
  while (bottom > top && std::memcmp(row(picture, bottom - 1), row(*last, bottom - 1), bytes) == 0)
    --bottom;
  picture.changedTop = top;
  picture.changedBottom = bottom;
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
