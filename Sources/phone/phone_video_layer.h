#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/executor.h"
#include "platform/compression_session.h"
#include "platform/picture_sink.h"

namespace tessaranth {

// The phone picture's display layer: takes compressed samples in order, decodes each on its
// own queue "tessaranth.phone-decode" the moment it arrives (libavcodec, pictures of at most
// 40,000,000 pixels) and hands the picture to the sink through a picture feed. A sample's
// parameter sets are its format: new sets open a new decoder. A decoding error leaves the layer
// failed, with libavcodec's text, and later samples are dropped until a flush; more than 8
// samples waiting means it has fallen behind and needs a flush too. Owned by the phone video
// object and outliving every phone window, which only attach and detach their sink.
//
// Threads: every member may be called from any thread; the status is a small mutex-guarded
// snapshot, so the video queue reads it without waiting for a decode.
class PhoneVideoLayer {
 public:
  static constexpr std::int64_t kMaxPixels = 40'000'000;
  static constexpr std::size_t kMostWaiting = 8;

  struct Status {
    bool failed = false;
    // More than kMostWaiting samples wait to be decoded.
    bool needsFlush = false;
    // Failed: libavcodec's text; behind: "behind by N frames"; otherwise empty.
    std::string error;
  };

  virtual ~PhoneVideoLayer() = default;

  // Queues one sample for decoding (its data length-prefixed, its parameter sets present).
  virtual void enqueue(CompressedSample sample) = 0;
  virtual Status status() const = 0;
  bool needsFlush() const { return status().needsFlush; }
  // Drops every sample not yet decoded, forgets the decoder's references and clears a failure;
  // the next sample should be a key frame. With `removeImage` the sink's picture goes too.
  virtual void flush(bool removeImage) = 0;
  // Where pictures go (nullptr: nowhere); a new sink gets the last picture at once.
  virtual void setSink(std::shared_ptr<PictureSink> sink) = 0;
  // The sink's wanted size changed: the last picture is converted again at the new size.
  virtual void sinkResized() = 0;

  // The real layer, decoding on `queue` (by default a new "tessaranth.phone-decode" queue).
  static std::shared_ptr<PhoneVideoLayer> make(std::shared_ptr<Executor> queue = nullptr);
};

}  // namespace tessaranth
