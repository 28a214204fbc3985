#pragma once

#include <cstddef>

namespace tessaranth {

// The hold rule of FrameTransport, as one transport's state on its queue: reading stops while
// more than kReadHoldBytes or kReadHoldFrames wait to be sent, or while the owner holds it, and
// starts again once the backlog is at or below half of both and the owner has let go. The
// transport asks stops() before handing a frame over or starting a read, and resumes() whenever
// its backlog fell or the owner let go.
class ReadHold {
 public:
  // Whether reading must stop now, given what waits to be sent; remembers that it stopped, so
  // that resumes() can start it again.
  bool stops(std::size_t pendingBytes, std::size_t pendingFrames);
  // Whether reading that stopped may start again now; it no longer counts as stopped then.
  bool resumes(std::size_t pendingBytes, std::size_t pendingFrames);
  // FrameTransport::holdReading; the transport asks resumes() after a let-go.
  void setOwnerHold(bool hold) { ownerHold_ = hold; }

 private:
  bool ownerHold_ = false;
  bool stopped_ = false;
};

}  // namespace tessaranth
