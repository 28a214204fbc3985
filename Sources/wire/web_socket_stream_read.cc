#include <boost/asio/bind_executor.hpp>

#include "wire/web_socket_stream.h"

namespace tessaranth {

void asyncWebSocketRead(WebSocketStream& stream, boost::beast::flat_buffer& buffer,
                        ByteStream::IoHandler handler) {
  stream.async_read(buffer, boost::asio::bind_executor(stream.get_executor(), std::move(handler)));
}

}  // namespace tessaranth
