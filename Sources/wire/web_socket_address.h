#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// A "ws" or "wss" address taken apart for the WebSocket transport: what it connects to and what
// goes into the opening request.
struct WebSocketAddress {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 literal
  bool ipLiteral = false;
  std::string port;
  std::string hostHeader;
  std::string target;

  // Nothing for an address the transport cannot open (see WebSocketConnection::isValidUrl).
  static std::optional<WebSocketAddress> parse(std::string_view url);
};

}  // namespace tessaranth
