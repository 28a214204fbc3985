/*
 * Starts the client's upgrade and returns; the handler runs on the stream's executor.
 */
#include <boost/asio/bind_executor.hpp>

#include "wire/web_socket_stream.h"

namespace tessaranth {

void asyncWebSocketHandshake(WebSocketStream& stream,
                             boost::beast::websocket::response_type& response,
                             const std::string& host, const std::string& target,
                             ByteStream::DoneHandler handler) {
  // The response is filled in later, so it must live until the handler runs.
  stream.async_handshake(response, host, target,
                         boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth
