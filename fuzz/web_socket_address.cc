// A relay address from the host's settings or a peer: any text is either refused or taken apart
// into what goes into the connection and the opening request. An accepted address has no
// control character or DEL, is "ws" or "wss", and its parts put together again give back the
// address it came from (scheme, host, port and target) and parse to the same parts.

#include "wire/web_socket_address.h"

#include <string>
#include <string_view>

#include "support/fuzz_check.h"
#include "wire/web_socket_connection.h"

using namespace tessaranth;

namespace {

bool noControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<WebSocketAddress> address = WebSocketAddress::parse(url);
  FUZZ_CHECK(WebSocketConnection::isValidUrl(url) == address.has_value());
  if (!address) return 0;

  FUZZ_CHECK(noControl(url));
  const std::string_view scheme = address->secure ? "wss://" : "ws://";
  FUZZ_CHECK(url.starts_with(scheme));
  FUZZ_CHECK(!address->host.empty());
  FUZZ_CHECK(noControl(address->host) && noControl(address->hostHeader));
  for (char c : address->target) FUZZ_CHECK(c > ' ' && c <= '~');
  FUZZ_CHECK(!address->target.empty() && address->target.front() == '/');

  // The port is a number the socket can use, written without leading zeros.
  FUZZ_CHECK(!address->port.empty() && address->port.size() <= 5 && address->port.front() != '0');
  const unsigned long port = std::stoul(address->port);
  FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == address->port);

  // The Host header names the same host and, unless it is the scheme's own, the port.
  const std::string defaultPort = address->secure ? "443" : "80";
  const bool bracketed = address->host.find(':') != std::string::npos;
  FUZZ_CHECK(bracketed == (address->ipLiteral && url.substr(scheme.size()).starts_with('[')));
  std::string header = bracketed ? "[" + address->host + "]" : address->host;
  if (address->port != defaultPort) header += ":" + address->port;
  FUZZ_CHECK(address->hostHeader == header);

  // Written out again it reads back the same.
  const std::string again = std::string(scheme) + header + address->target;
  const std::optional<WebSocketAddress> reread = WebSocketAddress::parse(again);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->secure == address->secure && reread->host == address->host &&
             reread->ipLiteral == address->ipLiteral && reread->port == address->port &&
             reread->hostHeader == address->hostHeader && reread->target == address->target);
  // ... and the address given holds the same host, and the target without its fragment.
  const std::string_view afterScheme = url.substr(scheme.size());
  FUZZ_CHECK(afterScheme.substr(bracketed ? 1 : 0).starts_with(address->host));
  std::string_view given = url.substr(0, url.find('#'));
  const std::string_view tail = address->target.front() == '/' && !given.ends_with(address->target)
                                    ? std::string_view(address->target).substr(1)
                                    : std::string_view(address->target);
  FUZZ_CHECK(given.ends_with(tail));
  return 0;
}
