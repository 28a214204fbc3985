#pragma once

// For the WebSocket transport's own units and the relay double only: it includes Boost.Beast.
//
// The asynchronous WebSocket operations over a ByteStream, each instantiated in a unit of its own
// (web_socket_stream_*.cc) with a type-erased handler. Beast's composed operations are the
// costliest templates of the build; built once each, in separate units, no unit of the build
// holds more than one or two of them.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <string>

#include "wire/byte_stream.h"

namespace tessaranth {

using WebSocketStream = boost::beast::websocket::stream<ByteStream>;

// The client's upgrade: the request (with the stream's decorator) and the relay's response.
void asyncWebSocketHandshake(WebSocketStream& stream,
                             boost::beast::websocket::response_type& response,
                             const std::string& host, const std::string& target,
                             ByteStream::DoneHandler handler);

// Some of one message, appended to `buffer`: completes once payload bytes have come in (the
// count, at most `limit` unless it is 0), or the message has ended (the stream's
// is_message_done). Control frames that come between are handled inside, and count for nothing.
void asyncWebSocketReadSome(WebSocketStream& stream, boost::beast::flat_buffer& buffer,
                            ByteStream::IoHandler handler, std::size_t limit = 0);

// One whole message (text or binary as the stream is set).
void asyncWebSocketWrite(WebSocketStream& stream, boost::asio::const_buffer payload,
                         ByteStream::IoHandler handler);

// A close message, then the close handshake and the end of the connection.
void asyncWebSocketClose(WebSocketStream& stream,
                         const boost::beast::websocket::close_reason& reason,
                         ByteStream::DoneHandler handler);

}  // namespace tessaranth
