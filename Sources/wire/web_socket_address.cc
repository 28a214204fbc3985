/*
 * Splits a WebSocket URL into the parts needed to connect and to write the opening request, or
 * returns nothing at the first part that doesn't fit. The scheme goes first, then the fragment,
 * and what remains is cut into authority and target. The scheme also decides the default port,
 * which in turn decides whether the Host header names a port.
 */
#include "wire/web_socket_address.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>

namespace tessaranth {
namespace {

bool isHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool isControlCharacter(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
  // without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::optional<WebSocketAddress> WebSocketAddress::parse(std::string_view url) {
  // Nothing of the address may break the request it goes into (the Host header carries an IPv6
  // zone id as given): no control characters anywhere, the fragment included.
  for (char c : url) {
    if (isControlCharacter(c)) return std::nullopt;
  }
  WebSocketAddress address;
  if (url.starts_with("wss://")) {
    address.secure = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  const auto authorityEnd = url.find_first_of("/?");
  const std::string_view authority = url.substr(0, authorityEnd);
  const std::string_view rest =
      authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);

  std::string_view host;
  std::optional<std::string_view> port;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    boost::system::error_code error;
    // The parse is a check, which also refuses "[]"; host keeps the text as written.
    boost::asio::ip::make_address_v6(std::string(host), error);
    if (error) return std::nullopt;
    address.ipLiteral = true;
    bracketed = true;
  } else {
    // An IPv6 address without brackets fails further on: "fe80::1" gives host "fe80" and port
    // ":1", which is not all digits.
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!isHostNameCharacter(c)) return std::nullopt;
    }
    boost::system::error_code error;
    // An error here is no refusal; it means the host is a name and not an IPv4 literal.
    boost::asio::ip::make_address_v4(std::string(host), error);
    address.ipLiteral = !error;
  }
  address.host = std::string(host);

  const std::string defaultPort = address.secure ? "443" : "80";
  if (port) {
    // Five digits at most keep the value within 99999, so the sum below can't overflow.
    if (port->empty() || port->size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : *port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    // Written anew to drop leading zeros, so that "0443" equals the default "443" in the
    // comparison below.
    address.port = std::to_string(value);
  } else {
    address.port = defaultPort;
  }
  address.hostHeader = bracketed ? "[" + address.host + "]" : address.host;
  if (address.port != defaultPort) address.hostHeader += ":" + address.port;

  // The target goes into the request line as is: no spaces or bytes outside printable ASCII.
  for (char c : rest) {
    // Bytes from 0x80 up are refused whether char is signed (below the space) or unsigned (above
    // the tilde).
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  std::string target(rest);
  // A request target must start with a slash: an empty one becomes "/", and "?a=1" becomes
  // "/?a=1".
  if (target.empty() || target.front() == '?') target.insert(target.begin(), '/');
  address.target = std::move(target);
  return address;
}

}  // namespace tessaranth
