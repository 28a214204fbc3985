#pragma once

// For .cc files only: it names Boost.Asio's TLS context. Keep it out of every public header.

#include <memory>
#include <optional>
#include <string>

#include "wire/link_error.h"

namespace boost::asio::ssl {
class context;
}

namespace tessaranth {

// The client side of TLS as every connection of ours to the relay does it (its WebSockets and
// its presence queries): the system's trust store plus an optional extra anchor (tests with a
// certificate authority of their own), peer verification always on, TLS 1.2 at least. Nothing,
// with `failure` set, when the settings cannot be made.
std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext(
    const std::string& extraTrustAnchorPem, std::optional<NetworkError>& failure);

// Before the handshake on `nativeTls` (an SSL*): the certificate must name `host` (an IP literal
// is matched as an address; a name also goes out as the server name indication, which never
// carries IP literals). A failure to set that up, or nothing to set it on, is an error: a
// connection must never go on unverified.
std::optional<NetworkError> expectServerName(void* nativeTls, const std::string& host,
                                             bool ipLiteral);

}  // namespace tessaranth
