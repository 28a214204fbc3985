/*
 * Answers an HTTP request already read with the WebSocket upgrade, and runs the handler on the
 * stream's own executor.
 */
#include <boost/asio/bind_executor.hpp>

#include "support/relay_server_io.h"

namespace tessaranth::test {

void asyncAcceptUpgrade(WebSocketStream& stream, const HttpRequest& request,
                        ByteStream::DoneHandler handler) {
  stream.async_accept(request,
                      boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth::test
