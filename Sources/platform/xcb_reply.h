#pragma once

#include <cstdlib>
#include <memory>

namespace tessaranth {

// XCB hands out replies and errors in malloc'ed memory that the caller frees.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace tessaranth
