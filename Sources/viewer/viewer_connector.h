#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "viewer/client_handshake.h"
#include "viewer/direct_endpoint.h"
#include "viewer/viewer_link_error.h"
#include "viewer/viewer_routes.h"
#include "viewer/viewer_won.h"

namespace tessaranth {

// Finds the first working route to one host. The direct routes start one after the other with
// small head starts (0, 0.2, 0.4 … s), the relay route 1.5 s in (at once when there is no direct
// route, or as soon as every direct route has failed); each runs the client side of the
// handshake, and the first host to prove itself wins. Every other route is closed silently. When
// every route fails, the one error reported is chosen by pick(); when the time-out comes first,
// it is `timedOut`. A connector runs one race: made, started, dropped after its completion.
//
// `commit` keeps the winning route open and confirms it to the host (the client's proof goes
// out first); a probe (commit off) only proves the route and closes it.
//
// Queue: everything runs on `q`, the routes' transports and the completion included; start() and
// cancel() are called there. Every step and callback holds the connector weakly, so a connector
// that is dropped simply stops. All timing is on `q`'s clock.
class ViewerConnector : public std::enable_shared_from_this<ViewerConnector> {
 public:
  using Result = std::variant<ViewerWon, ViewerError>;
  using Completion = std::function<void(Result)>;

  static constexpr Duration kHeadStart = std::chrono::milliseconds(200);
  static constexpr Duration kRelayDelay = std::chrono::milliseconds(1500);

  struct Options {
    std::vector<DirectEndpoint> direct;  // in the order they are tried
    std::optional<std::string> relay;    // the host's relay room URL
    // One fresh handshake for every route started.
    std::function<ClientHandshake()> makeHandshake;
    bool commit = true;
    Duration timeout = std::chrono::seconds(20);  // from start()
    Completion completion;                        // at most once
  };

  static std::shared_ptr<ViewerConnector> make(std::shared_ptr<Executor> q,
                                               std::shared_ptr<ViewerRoutes> routes,
                                               Options options);
  ~ViewerConnector();
  ViewerConnector(const ViewerConnector&) = delete;
  ViewerConnector& operator=(const ViewerConnector&) = delete;

  // Begins the race; with no route at all the completion gets `noAddress` before this returns.
  void start();
  // Ends the race without a report: the completion is dropped, every route closed.
  void cancel();

  // The failure to report from the routes' failures, in the order they happened: the first
  // refusal by a host, else the first other handshake failure, else the first close by the relay,
  // else the first failure; `unreachable` for none.
  static ViewerError pick(const std::vector<ViewerError>& errors);

  struct Token {};
  ViewerConnector(Token, std::shared_ptr<Executor> q, std::shared_ptr<ViewerRoutes> routes,
                  Options options);

 private:
  struct Attempt;

  std::size_t paths() const { return options_.direct.size() + (options_.relay ? 1 : 0); }
  // Runs `step` on the queue after `delay` (through the queue at once for no delay), holding the
  // connector weakly.
  void schedule(Duration delay, std::function<void(ViewerConnector&)> step);
  void startDirect(std::size_t index);
  void dialed(const std::shared_ptr<Attempt>& attempt, ViewerRoutes::DialResult result);
  void startRelay();
  void relayText(const std::shared_ptr<Attempt>& attempt, std::string text);
  void wire(const std::shared_ptr<Attempt>& attempt);
  void received(const Bytes& frame, const std::shared_ptr<Attempt>& attempt);
  // A route that turned out wrong: closed without its report, then counted as failed.
  void reject(const std::shared_ptr<Attempt>& attempt, ViewerError error);
  void won(const std::shared_ptr<Attempt>& attempt);
  void failed(const std::shared_ptr<Attempt>& attempt, ViewerError error);
  void finish(Result result, const std::shared_ptr<Attempt>& keep);

  const std::shared_ptr<Executor> q_;
  const std::shared_ptr<ViewerRoutes> routes_;
  Options options_;
  std::vector<std::shared_ptr<Attempt>> attempts_;
  std::vector<ViewerError> errors_;
  std::size_t failures_ = 0;
  std::size_t directFailures_ = 0;
  bool relayStarted_ = false;
  bool finished_ = false;
  std::vector<ScopedTimer> timers_;
};

}  // namespace tessaranth
