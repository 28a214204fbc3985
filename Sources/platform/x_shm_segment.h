#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/x_connection.h"

namespace tessaranth {

// A shared-memory segment attached to one X connection (MIT-SHM), so that the server writes
// grabbed pixels straight into our memory. It grows when a grab needs more and is kept for the
// next one. Marked for removal as soon as it is attached, so it goes away with the last
// attachment, also when the process dies. Used from one queue at a time, like its connection's
// owner.
class XShmSegment {
 public:
  explicit XShmSegment(XConnection& connection) : connection_(connection) {}
  ~XShmSegment() { release(); }
  XShmSegment(const XShmSegment&) = delete;
  XShmSegment& operator=(const XShmSegment&) = delete;

  // At least `bytes` of memory, attached to the server; false when the server or the system
  // refuses a segment.
  bool ensure(std::size_t bytes);
  // Detaches and frees the memory (the server's side too while the connection lives).
  void release();

  std::uint8_t* memory() const { return memory_; }
  // The server's name of the segment, for ShmGetImage.
  std::uint32_t id() const { return segment_; }

 private:
  XConnection& connection_;
  std::uint32_t segment_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tessaranth
