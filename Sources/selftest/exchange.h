#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/executor.h"
#include "viewer/client_handshake.h"
#include "viewer/handshake_error.h"
#include "wire/bytes.h"
#include "wire/frame_transport.h"
#include "wire/json.h"

namespace tessaranth {

class HostServices;
class Session;

namespace ViewerSelfTest {

// One complete link in one blocking call: a real host Session on the exchange's host and a
// minimal client that drives the viewer's ClientHandshake, joined by an in-memory transport
// pair. Only the host services are a double; the handshake, the pairing store, the record
// ciphers and the dispatch are the ones that serve real peers.
//
// The session runs on its own queue "tessaranth.session", the client side on "selftest.client";
// run() blocks its caller for at most kDeadline. The host must outlive every run.
class Exchange {
 public:
  static constexpr Duration kDeadline = std::chrono::seconds(3);

  // What the client side saw; every field starts empty.
  struct Result {
    std::exception_ptr error;           // what ended the client side; nothing when nothing did
    std::optional<Bytes> hostId;        // the identity the host's hello carried (16 bytes)
    std::optional<Bytes> paired;        // the first 32 bytes of the `paired` record: the device key
    std::optional<JsonValue> hostInfo;  // the `hostInfo` object; empty when it was no object
    std::optional<std::uint64_t> pong;  // the echoed ping value

    // The error when it is a HandshakeError.
    std::optional<HandshakeError> handshakeError() const;
    // "ok" without an error, else the error's own sentence (a HandshakeError's description,
    // otherwise what()).
    std::string outcome() const;
  };

  // Makes the host session on the host end of the link (unstarted) and its queue.
  using SessionFactory =
      std::function<std::shared_ptr<Session>(std::shared_ptr<FrameTransport> transport,
                                             std::shared_ptr<Executor> queue, HostServices& host)>;
  // Session::make with the machine's own status probe, model and desktop.
  static SessionFactory realSession();

  explicit Exchange(HostServices& host, SessionFactory makeSession = realSession());

  // `handshake` is the client's, filled in by the caller. With `clientInfo` the client sends it
  // after the host information, with `ping` it then pings and waits for the pong; without a ping
  // the run ends at the host information. Returns after the client side is done or the deadline
  // passed, with both ends closed.
  Result run(ClientHandshake handshake, std::optional<std::uint64_t> ping = std::nullopt,
             std::optional<JsonValue> clientInfo = std::nullopt) const;

 private:
  HostServices& host_;
  SessionFactory makeSession_;
};

}  // namespace ViewerSelfTest
}  // namespace tessaranth
