/*
 * Turns a direct endpoint or a relay address into a frame transport on one shared queue. dial()
 * reports later through `done`, with a connection or an error, while relay() hands back its
 * unstarted WebSocket at once. network() settles the access key and the certificate text that the
 * relay connections are made with.
 */
#include "viewer/viewer_routes.h"

#include "wire/relay_client.h"
#include "wire/tcp_dialer.h"
#include "wire/web_socket_connection.h"

namespace tessaranth {
namespace {

class NetworkRoutes final : public ViewerRoutes {
 public:
  NetworkRoutes(std::shared_ptr<SerialQueue> queue, std::string accessKey, std::string pem)
      : queue_(std::move(queue)), accessKey_(std::move(accessKey)), pem_(std::move(pem)) {}

  Cancel dial(const DirectEndpoint& endpoint, std::function<void(DialResult)> done) override {
    // Translates the dialer's result: a NetworkError becomes a LinkError, a connection hands over
    // its transport, address and port.
    auto dialer = TcpDialer::dial({endpoint.host, endpoint.port, endpoint.scope}, queue_,
                                  [done = std::move(done)](TcpDialer::Result result) {
                                    if (auto* failure = std::get_if<NetworkError>(&result)) {
                                      return done(LinkError(std::move(*failure)));
                                    }
                                    auto& connected = std::get<TcpDialer::Connected>(result);
                                    done(Dialed{std::move(connected.transport),
                                                std::move(connected.address), connected.port});
                                  });
    // The closure shares ownership of the dialer, so it stays valid for as long as the caller
    // keeps it.
    return [dialer] { dialer->cancel(); };
  }

  Relay relay(const std::string& url) override {
    // Interactive: the route may carry the stream, so it is marked like a direct one.
    auto connection = WebSocketConnection::make(url, {{"X-Tessaranth-Key", accessKey_}}, queue_,
                                                "relay", /*interactive=*/true, pem_);
    // Set before the transport is handed out, so the limit holds from the first frame.
    connection->setMaxFrameLength(FrameTransport::kMaxFrameLength);
    // The setter does not keep the connection alive; once that is gone, installing a handler does
    // nothing.
    std::weak_ptr<WebSocketConnection> weak = connection;
    return Relay{connection, [weak](std::function<void(std::string)> handler) {
                   if (auto alive = weak.lock()) alive->onText = std::move(handler);
                 }};
  }

 private:
  std::shared_ptr<SerialQueue> queue_;
  std::string accessKey_;
  std::string pem_;
};

}  // namespace

// value_or() evaluates its argument first, so RelayClient::accessKey() is called even when the
// caller gives a key.
std::shared_ptr<ViewerRoutes> ViewerRoutes::network(std::shared_ptr<SerialQueue> queue,
                                                    std::optional<std::string> accessKey,
                                                    std::string extraTrustAnchorPem) {
  return std::make_shared<NetworkRoutes>(std::move(queue),
                                         accessKey.value_or(RelayClient::accessKey()),
                                         std::move(extraTrustAnchorPem));
}

}  // namespace tessaranth
