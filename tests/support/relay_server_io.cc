/*
 * Reads one HTTP request from, or writes one response to, a ByteStream through Beast's composed
 * operations. Both bind the type-erased handler to the stream's executor, and the objects passed
 * by reference must outlive the operation.
 */
#include "support/relay_server_io.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace tessaranth::test {

void asyncReadRequest(ByteStream& stream, boost::beast::flat_buffer& buffer, HttpRequest& request,
                      ByteStream::IoHandler handler) {
  boost::beast::http::async_read(
      stream, buffer, request,
      boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

void asyncWriteResponse(ByteStream& stream, const HttpResponse& response,
                        ByteStream::IoHandler handler) {
  boost::beast::http::async_write(
      stream, response, boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth::test
