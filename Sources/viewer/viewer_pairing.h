#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/executor.h"
#include "viewer/direct_endpoint.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_link_error.h"
#include "viewer/viewer_routes.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The first contact with a host this viewer has never linked to: races the host's routes with a
// pairing handshake keyed by the typed code, waits (5 s) on the won link for the host's
// information and its `paired` record in either order, tells the host who this viewer is (its
// client information with "pairOnly"), and hands back the host, ready to be stored, with its
// long-term key. The link closes 0.2 s after success; nothing is stored here.
//
// Queue: each attempt runs on a queue of its own ("tessaranth.viewer.pairing"): the race, the
// transport, the timers and the records. pair() is called on the main queue and returns at once;
// the completion runs exactly once, on `main`. The code and the key never reach a log line.
class ViewerPairing {
 public:
  struct Result {
    ViewerHost host;
    Bytes key;  // 32 bytes: the pre-shared key of every later link to the host
  };
  using Outcome = std::variant<Result, ViewerError>;
  using Completion = std::function<void(Outcome)>;

  static constexpr Duration kRaceTimeout = std::chrono::seconds(8);
  static constexpr Duration kRecordWait = std::chrono::seconds(5);
  static constexpr Duration kCloseDelay = std::chrono::milliseconds(200);

  // Where one attempt runs: its queue and the routes it dials on that queue.
  struct Context {
    std::shared_ptr<Executor> queue;
    std::shared_ptr<ViewerRoutes> routes;
  };
  struct Dependencies {
    std::shared_ptr<Executor> main;  // required: where the completion runs
    // One fresh context per attempt; by default a new "tessaranth.viewer.pairing" queue with
    // the network's routes.
    std::function<Context()> makeContext;
  };

  // `endpoints` are the direct routes in race order, `relay` the host's relay room URL, `port`
  // the port to store when the winning route tells none, `code` the pairing code as typed,
  // `deviceId` this viewer's identity, `ownHostId` this computer's identity as a host (empty for
  // none), `clientInfo` this viewer's client information (an object).
  static void pair(std::vector<DirectEndpoint> endpoints, std::optional<std::string> relay,
                   std::uint16_t port, std::string code, Bytes deviceId, Bytes ownHostId,
                   JsonValue clientInfo, Completion completion, Dependencies dependencies);

  // The product's context: a new serial queue and the network's routes on it.
  static Context networkContext();

  // The relay room URL of a host's record ("relay" object, "url" string), when it passes the
  // room address check; nothing otherwise. Pure.
  static std::optional<std::string> relayUrlOf(const JsonValue& object);

 private:
  struct Attempt;
};

}  // namespace tessaranth
