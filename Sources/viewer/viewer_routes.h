#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/serial_queue.h"
#include "viewer/direct_endpoint.h"
#include "wire/frame_transport.h"
#include "wire/link_error.h"

namespace tessaranth {

// How a viewer reaches a host, for the route race: a TCP connection to a direct address, and a
// WebSocket into the host's room on the relay. The network's own (network()) dials with
// TcpDialer and opens a WebSocketConnection; tests script both. Everything runs on the race's
// queue: the calls, the reports and the transports.
class ViewerRoutes {
 public:
  struct Dialed {
    std::shared_ptr<FrameTransport> transport;  // connected, unstarted
    // The peer that answered, numeric; nothing when the socket cannot tell.
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
  };
  using DialResult = std::variant<Dialed, LinkError>;
  // Stops a dial that has not reported: its socket is closed and it never reports.
  using Cancel = std::function<void()>;

  struct Relay {
    std::shared_ptr<FrameTransport> transport;  // unstarted, relayed
    // Installs (or, with an empty one, removes) the handler of the relay's text messages.
    std::function<void(std::function<void(std::string)>)> setOnText;
  };

  virtual ~ViewerRoutes() = default;

  // Connects to `endpoint`; `done` runs once on the queue unless cancelled first.
  virtual Cancel dial(const DirectEndpoint& endpoint, std::function<void(DialResult)> done) = 0;
  // The relay route to the room at `url`, with the relay access key in its opening request.
  virtual Relay relay(const std::string& url) = 0;

  // Real connections on `queue`. `accessKey` is the relay's (RelayClient::accessKey() unless a
  // test gives its own); `extraTrustAnchorPem` is for tests with a certificate authority of
  // their own.
  static std::shared_ptr<ViewerRoutes> network(std::shared_ptr<SerialQueue> queue,
                                               std::optional<std::string> accessKey = std::nullopt,
                                               std::string extraTrustAnchorPem = {});
};

}  // namespace tessaranth
