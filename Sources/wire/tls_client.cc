/*
 * Prepares certificate checking for TLS clients in two stages: a shared context with the trust
 * anchors and the protocol floor, then, for each connection before its handshake, the name or
 * address its certificate must carry. Both stages report failure as a NetworkError of category
 * tls.
 */
#include "wire/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <system_error>

#include "wire/asio_errors.h"

namespace tessaranth {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> makeClientTlsContext(const std::string& extraTrustAnchorPem,
                                                   std::optional<NetworkError>& failure) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code error;
  // Each later step runs only while error is clear, so the first failure is the one reported.
  context->set_default_verify_paths(error);
  if (!error && !extraTrustAnchorPem.empty()) {
    context->add_certificate_authority(net::buffer(extraTrustAnchorPem), error);
  }
  if (!error) context->set_verify_mode(ssl::verify_peer, error);
  if (!error && SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    error = boost::system::error_code(static_cast<int>(ERR_get_error()),
                                      net::error::get_ssl_category());
  }
  if (error) {
    failure = networkErrorFrom(error);
    // Replaces whatever category the conversion chose, since a failure here concerns the TLS
    // setup.
    failure->category = NetworkError::Category::tls;
    return nullptr;
  }
  return context;
}

std::optional<NetworkError> expectServerName(void* nativeTls, const std::string& host,
                                             bool ipLiteral) {
  auto* tls = static_cast<SSL*>(nativeTls);
  bool named = false;
  if (tls) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(tls);
    // A certificate for "*.example.com" still matches "a.example.com", but a partial pattern such
    // as "a*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A name needs both calls: the first only tells the server which host is wanted, the second
    // makes OpenSSL compare the certificate with it.
    named = ipLiteral ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1
                      : SSL_set_tlsext_host_name(tls, host.c_str()) == 1 &&
                            X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
    if (named) SSL_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  }
  if (named) return std::nullopt;
  return NetworkError{NetworkError::Category::tls,
                      std::make_error_code(std::errc::invalid_argument),
                      "cannot verify the relay's name " + host};
}

}  // namespace tessaranth
