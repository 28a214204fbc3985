/*
 * Keeps one System V shared-memory segment mapped here and attached to the X server, replacing it
 * when a larger one is needed.
 */
#include "platform/x_shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/xcb_reply.h"

namespace tessaranth {

bool XShmSegment::ensure(std::size_t bytes) {
  if (memory_ && size_ >= bytes) return true;
  // The old segment goes first, so a failure below leaves none, and memory() is null.
  release();
  const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId < 0) return false;
  void* address = shmat(shmId, nullptr, 0);
  // Marked for removal at once: the segment goes away with the last attachment, also when the
  // process dies.
  shmctl(shmId, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return false;
  xcb_connection_t* c = connection_.raw();
  const std::uint32_t segment = xcb_generate_id(c);
  // Waits for the server's answer, so the segment counts as ready only once the server has
  // attached it.
  XcbReply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(shmId), 0)));
  if (error) {
    shmdt(address);
    return false;
  }
  memory_ = static_cast<std::uint8_t*>(address);
  size_ = bytes;
  segment_ = segment;
  return true;
}

void XShmSegment::release() {
  if (!memory_) return;
  if (connection_.healthy()) xcb_shm_detach(connection_.raw(), segment_);
  shmdt(memory_);
  memory_ = nullptr;
  size_ = 0;
}

}  // namespace tessaranth
