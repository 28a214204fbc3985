/*
 * Plays a window's hold on pictures: present() fills waiting_, draw() moves it to drawn_, and
 * presenting either one again counts as aliased. One mutex guards all of this; the wanted size is
 * atomic and stays outside it.
 */
#include "support/recording_picture_sink.h"

namespace tessaranth::test {

void RecordingPictureSink::present(std::shared_ptr<const ScreenPicture> picture) {
  std::lock_guard lock(mutex_);
  // Compared before waiting_ is replaced, or the picture would match itself.
  if (picture && (picture == waiting_ || picture == drawn_)) ++aliased_;
  ++presents_;
  addresses_.push_back(picture.get());
  latest_ = picture;
  // nullptr removes the picture, so the drawn one is let go too.
  if (!picture) drawn_.reset();
  waiting_ = std::move(picture);
  changed_.notify_all();
}

void RecordingPictureSink::setWantedSize(ScreenSize size) {
  width_ = size.width;
  height_ = size.height;
}

void RecordingPictureSink::draw() {
  std::lock_guard lock(mutex_);
  if (!waiting_) return;
  drawn_ = std::move(waiting_);
  waiting_.reset();
}

bool RecordingPictureSink::waitFor(std::size_t presents) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return presents_ >= presents; });
}

std::size_t RecordingPictureSink::presents() const {
  std::lock_guard lock(mutex_);
  return presents_;
}

std::shared_ptr<const ScreenPicture> RecordingPictureSink::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::size_t RecordingPictureSink::aliased() const {
  std::lock_guard lock(mutex_);
  return aliased_;
}

std::vector<const ScreenPicture*> RecordingPictureSink::addresses() const {
  std::lock_guard lock(mutex_);
  return addresses_;
}

}  // namespace tessaranth::test
