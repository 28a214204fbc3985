/*
 * Starts a send or a close, whose handler runs on the stream's executor.
 */
#include <boost/asio/bind_executor.hpp>

#include "wire/web_socket_stream.h"

namespace tessaranth {

void asyncWebSocketWrite(WebSocketStream& stream, boost::asio::const_buffer payload,
                         ByteStream::IoHandler handler) {
  // The buffer owns nothing: its bytes must last until the handler runs.
  stream.async_write(payload,
                     boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

void asyncWebSocketClose(WebSocketStream& stream,
                         const boost::beast::websocket::close_reason& reason,
                         ByteStream::DoneHandler handler) {
  // Counts as a write, so no other may be pending.
  stream.async_close(reason, boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth
