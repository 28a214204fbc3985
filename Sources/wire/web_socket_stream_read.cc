#include <boost/asio/bind_executor.hpp>

#include "wire/web_socket_stream.h"

namespace tessaranth {

void asyncWebSocketReadSome(WebSocketStream& stream, boost::beast::flat_buffer& buffer,
                            ByteStream::IoHandler handler, std::size_t limit) {
  // Without a limit of our own the stream's message limit applies.
  stream.async_read_some(buffer, limit,
                         boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth
