#pragma once

// For .cc files that do socket I/O only: it includes Boost.Asio.

#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace tessaranth {

// A completion handler bound to the executor it must run on, which tells asio whether it continues
// an operation already under way. asio posts an operation that completes at once (a speculative
// send, say) to the calling thread when it is a continuation and wakes another thread of the pool
// otherwise; a megabyte message sent in many pieces would then cross threads once per piece.
// (asio's own executor_binder does not pass this hint on in 1.81.)
template <typename Handler, typename Executor>
struct BoundHandler {
  using executor_type = Executor;
  executor_type get_executor() const noexcept { return executor; }

  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(BoundHandler* self) { return self->continuation; }

  Handler handler;
  Executor executor;
  bool continuation = false;
};

template <typename Handler, typename Executor>
BoundHandler<Handler, Executor> bindHandler(Handler handler, const Executor& executor,
                                            bool continuation) {
  return {std::move(handler), executor, continuation};
}

// Whether asio would treat `handler` as continuing an operation under way.
template <typename Handler>
bool isContinuation(Handler& handler) {
  return boost_asio_handler_cont_helpers::is_continuation(handler);
}

// Completion condition for whole-buffer reads and writes. asio's own transfer_all hands the socket
// at most 64 KiB per system call; a megabyte frame would then cost sixteen trips through the
// reactor instead of the one or two that the socket buffer allows.
struct Completely {
  std::size_t operator()(const boost::system::error_code& error, std::size_t) const {
    return error ? 0 : std::size_t{1} << 30;
  }
};

}  // namespace tessaranth
