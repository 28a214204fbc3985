#pragma once

// Only for the few .cc files that do socket I/O: reaches the asio objects behind a queue.
// Never include this from a header.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/serial_queue.h"

namespace tessaranth {

using AsioStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

struct SerialQueue::Impl {
  boost::asio::io_context& context;
  AsioStrand strand;
  explicit Impl(boost::asio::io_context& c) : context(c), strand(boost::asio::make_strand(c)) {}
  virtual ~Impl() = default;
};

// The strand of a queue: I/O objects created on it call back on the queue.
inline AsioStrand& strandOf(SerialQueue& queue) { return queue.impl().strand; }

// The shared pool's io_context (at least 4 threads, started on first use, never stopped).
boost::asio::io_context& sharedIoContext();

}  // namespace tessaranth
