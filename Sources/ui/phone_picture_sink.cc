#include "ui/phone_picture_sink.h"

#include <QMetaObject>
#include <utility>

namespace tessaranth::ui {

PhonePictureSink::PhonePictureSink(QObject* receiver, std::function<void()> arrived)
    : arrived_(std::move(arrived)), receiver_(receiver) {}

ScreenSize PhonePictureSink::wantedSize() const {
  const std::uint64_t packed = size_.load(std::memory_order_relaxed);
  return {static_cast<int>(static_cast<std::uint32_t>(packed >> 32)),
          static_cast<int>(static_cast<std::uint32_t>(packed))};
}

void PhonePictureSink::present(std::shared_ptr<const ScreenPicture> picture) {
  std::shared_ptr<const ScreenPicture> replaced;
  std::lock_guard lock(mutex_);
  // The replaced picture goes back to the feed only after the lock is released.
  replaced = std::exchange(waiting_, std::move(picture));
  fresh_ = true;
  if (wakePending_ || !receiver_) return;
  wakePending_ = true;
  // Posted under the lock: detach() waits for it, so the receiver is alive while posting, and Qt
  // drops the call if the receiver goes before it runs. The receiver owns the sink, so the sink
  // outlives every call that does run.
  QMetaObject::invokeMethod(
      receiver_, [this] { wake(); }, Qt::QueuedConnection);
}

bool PhonePictureSink::setWantedSize(ScreenSize size) {
  if (size == wantedSize()) return false;
  size_.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(size.width)) << 32 |
                  static_cast<std::uint32_t>(size.height),
              std::memory_order_relaxed);
  return true;
}

std::shared_ptr<const ScreenPicture> PhonePictureSink::take() {
  std::shared_ptr<const ScreenPicture> previous;
  {
    std::lock_guard lock(mutex_);
    if (!fresh_) return drawn_;
    fresh_ = false;
    previous = std::exchange(drawn_, std::move(waiting_));
  }
  return drawn_;
}

void PhonePictureSink::detach() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

void PhonePictureSink::wake() {
  {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
  }
  if (arrived_) arrived_();
}

}  // namespace tessaranth::ui
