/*
 * Reads a socket's send progress from the kernel, or falls back on the caller's own count.
 */
#include "wire/socket_send_progress.h"

#include "platform/tcp_send_queue.h"

namespace tessaranth {

SendProgress socketSendProgress(int socketFd, std::uint64_t sent, SendProgress& last) {
  if (auto queue = tcpSendQueue(socketFd)) {
    last = {queue->acknowledged, queue->unacknowledged, queue->windowShut};
  } else {
    // windowShut is left at its default, false.
    last = {sent, 0};
  }
  return last;
}

}  // namespace tessaranth
