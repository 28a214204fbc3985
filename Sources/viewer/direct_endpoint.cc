/*
 * Builds a route from an address and a port, and prints the text by which two routes are compared.
 * IP literals are made canonical on the way in, so two spellings of one address compare equal.
 */
#include "viewer/direct_endpoint.h"

#include <arpa/inet.h>

#include <array>

namespace tessaranth {

namespace {

// The canonical text of an IPv4 or IPv6 literal; a name (or anything else) as given.
std::string canonicalHost(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  std::array<unsigned char, 16> address{};
  std::array<char, INET6_ADDRSTRLEN> printed{};
  for (int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, text.c_str(), address.data()) == 1 &&
        ::inet_ntop(family, address.data(), printed.data(), printed.size())) {
      return printed.data();
    }
  }
  return text;
}

}  // namespace

DirectEndpoint DirectEndpoint::from(std::string_view address, std::uint16_t port) {
  DirectEndpoint endpoint;
  endpoint.port = port;
  const std::size_t percent = address.find('%');
  // A percent sign marks a scope only after a colon: "fe80::1%en0" splits into "fe80::1" and
  // "en0", while a name holding one stays whole.
  if (percent != std::string_view::npos &&
      address.substr(0, percent).find(':') != std::string_view::npos) {
    endpoint.host = canonicalHost(address.substr(0, percent));
    endpoint.scope = std::string(address.substr(percent + 1));
  } else {
    endpoint.host = canonicalHost(address);
  }
  return endpoint;
}

bool DirectEndpoint::isIPv6() const { return host.find(':') != std::string::npos; }

std::string DirectEndpoint::text() const {
  const std::string portText = ":" + std::to_string(port);
  if (!isIPv6()) return host + portText;
  // host is a public field, so an IPv6 literal set without from() is made canonical here.
  return "[" + canonicalHost(host) + (scope.empty() ? "" : "%" + scope) + "]" + portText;
}

}  // namespace tessaranth
