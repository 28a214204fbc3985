#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaranth {

// Whether a transport holds reading its peer now, and how many times reading has stopped so far:
// a watchdog that sees both at each look knows whether reading stood held at any moment between
// two looks, even a hold that began and ended in between.
struct ReadHoldState {
  bool held = false;
  std::uint64_t stops = 0;
};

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
  // Reading stands stopped from the owner's hold on, though no frame came to be stopped yet.
  void setOwnerHold(bool hold) {
    if (hold && !stopped_) {
      stopped_ = true;
      ++stops_;
    }
    ownerHold_ = hold;
  }
  // The transport waits for its budget's room for a frame (ReadBudget): reading holds
  // meanwhile, the host's own hold, and counts as held as any other.
  void waitForRoom(bool waiting) {
    if (waiting && !roomWait_) ++stops_;
    roomWait_ = waiting;
  }
  // FrameTransport::readHoldState: reading counts as held from the stop to the resume.
  ReadHoldState state() const { return {stopped_ || roomWait_, stops_}; }

 private:
  bool ownerHold_ = false;
  bool stopped_ = false;
  bool roomWait_ = false;
  std::uint64_t stops_ = 0;
};

}  // namespace tessaranth
