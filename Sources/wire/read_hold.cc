#include "wire/read_hold.h"

#include "wire/frame_transport.h"

namespace tessaranth {

bool ReadHold::stops(std::size_t pendingBytes, std::size_t pendingFrames) {
  const bool over = ownerHold_ || pendingBytes > FrameTransport::kReadHoldBytes ||
                    pendingFrames > FrameTransport::kReadHoldFrames;
  if (over && !stopped_) {
    stopped_ = true;
    ++stops_;
  }
  return over;
}

bool ReadHold::resumes(std::size_t pendingBytes, std::size_t pendingFrames) {
  // Half of both bounds: a backlog hovering at the bound does not start and stop reading for
  // every frame written.
  if (!stopped_ || ownerHold_ || pendingBytes > FrameTransport::kReadHoldBytes / 2 ||
      pendingFrames > FrameTransport::kReadHoldFrames / 2) {
    return false;
  }
  stopped_ = false;
  return true;
}

}  // namespace tessaranth
