#pragma once

// The relay double's own server-side operations (relay_server_io.cc), each built once with a
// type-erased handler; the message operations are the transport's (wire/web_socket_stream.h).

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "wire/web_socket_stream.h"

namespace tessaranth::test {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

void asyncReadRequest(ByteStream& stream, boost::beast::flat_buffer& buffer, HttpRequest& request,
                      ByteStream::IoHandler handler);
void asyncWriteResponse(ByteStream& stream, const HttpResponse& response,
                        ByteStream::IoHandler handler);
// The server's side of an upgrade whose request has been read already.
void asyncAcceptUpgrade(WebSocketStream& stream, const HttpRequest& request,
                        ByteStream::DoneHandler handler);

}  // namespace tessaranth::test
