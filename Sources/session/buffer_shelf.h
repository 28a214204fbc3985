#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth {

// A few spare buffers shared between the queue that fills them and whichever thread is last to
// finish with them, so that a steady run of large records moves through memory that is already
// mapped: the host maps every block of 256 KiB or more afresh, and the kernel faults in and zeroes
// its pages each time. Bounded in count and in the capacity of a buffer kept. Any thread.
class BufferShelf {
 public:
  BufferShelf(std::size_t maxBuffers, std::size_t maxCapacity)
      : maxBuffers_(maxBuffers), maxCapacity_(maxCapacity) {}
  BufferShelf(const BufferShelf&) = delete;
  BufferShelf& operator=(const BufferShelf&) = delete;

  // A kept buffer (with its old size and contents) or an empty one.
  Bytes take();
  // Kept while there is room and it is no larger than the bound; else freed.
  void give(Bytes buffer);
  std::size_t count() const;

 private:
  const std::size_t maxBuffers_;
  const std::size_t maxCapacity_;
  mutable std::mutex mutex_;
  std::vector<Bytes> spare_;
};

}  // namespace tessaranth
