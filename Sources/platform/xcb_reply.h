#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace tessaranth {

// XCB hands out replies and errors in malloc'ed memory that the caller frees.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// The reply to request `sequence` (flushed already), polled for until `until` rather than waited
// for: a server that stops answering, or another client that grabs it, cannot hold the caller
// longer. Nothing when the request failed, the connection broke or no reply came in time (a
// late one is discarded). `T` is the request's reply type.
void* pollReplyUntil(xcb_connection_t* c, unsigned sequence,
                     std::chrono::steady_clock::time_point until);
template <typename T>
XcbReply<T> pollReply(xcb_connection_t* c, unsigned sequence,
                      std::chrono::steady_clock::time_point until) {
  return XcbReply<T>(static_cast<T*>(pollReplyUntil(c, sequence, until)));
}

}  // namespace tessaranth
