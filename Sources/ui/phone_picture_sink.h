#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/picture_sink.h"

namespace tessaranth::ui {

// The phone window's end of the picture feed. The decoding queue presents pictures; the GUI
// thread takes the newest one when it paints. It keeps the picture drawn last (for repaints
// without a new picture) and at most one waiting: a newer picture replaces one not yet drawn, and
// the drawn one is let go as soon as a newer one is taken, so the feed always has a free buffer.
// A burst of presents before the GUI thread gets to them asks it once: `arrived` runs there once
// per wake, and the paint it asks for draws only the newest picture.
//
// Threads: present() and wantedSize() from any thread; everything else on the GUI thread of
// `receiver`, which must call detach() before it goes (the layer may still hold the sink).
class PhonePictureSink final : public PictureSink {
 public:
  PhonePictureSink(QObject* receiver, std::function<void()> arrived);

  ScreenSize wantedSize() const override;
  void present(std::shared_ptr<const ScreenPicture> picture) override;

  // GUI thread.
  // True when the size changed.
  bool setWantedSize(ScreenSize size);
  // The picture to draw now: a waiting one becomes the drawn one. nullptr when there is none or
  // it was removed.
  std::shared_ptr<const ScreenPicture> take();
  // No more wakes; pictures presented later wait unseen until the layer lets go of the sink.
  void detach();

 private:
  void wake();

  // Width and height in one word, so the feed never reads one side of an old size.
  std::atomic<std::uint64_t> size_{0};
  const std::function<void()> arrived_;

  std::mutex mutex_;
  QObject* receiver_;  // guarded; cleared by detach()
  bool wakePending_ = false;
  bool fresh_ = false;  // `waiting_` holds what the next take() returns
  std::shared_ptr<const ScreenPicture> waiting_;
  std::shared_ptr<const ScreenPicture> drawn_;  // GUI thread only
};

}  // namespace tessaranth::ui
