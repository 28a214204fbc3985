/*
 * Races several routes to one host and reports the first whose handshake succeeds, or one error
 * picked from the failures. start() schedules the direct dials, the relay and the timeout; each
 * route becomes an Attempt, which sends a hello, derives keys from the host's first frame and
 * expects the host's proof in the second. An attempt ends in won() or failed(), and finish()
 * settles the race once and closes the losers. finished_, the attempts' ended flags and the
 * failure counts are shared without a lock, so calls and route callbacks must not overlap.
 */
#include "viewer/viewer_connector.h"

#include <algorithm>
#include <utility>

#include "wire/crypto.h"
#include "wire/hello.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

// One route's progress through the race. attempts_ owns it, while the callbacks on its transport
// hold it weakly; a strong reference there would form a cycle and keep both alive.
struct ViewerConnector::Attempt {
  explicit Attempt(ClientHandshake h, std::string l, bool r)
      : handshake(std::move(h)), label(std::move(l)), relayed(r) {}
  ~Attempt() {
    if (cancelDial) cancelDial();
  }
  // A copy would cancel the same dial a second time.
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  ClientHandshake handshake;
  std::string label;  // the endpoint's text form, or "relay"
  bool relayed;
  // Null while a direct route is still connecting; then cancelDial stops the connection.
  std::shared_ptr<FrameTransport> transport;
  ViewerRoutes::Cancel cancelDial;
  std::function<void(std::function<void(std::string)>)> setOnText;  // the relay route's
  // Stays empty for the relay; for a direct route without one, won() reports "?".
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;
  // Empty until the host's first frame has been read; received() tells by this which of the two
  // frames it is looking at.
  std::optional<SessionKeys> keys;
  std::optional<Bytes> hostId;
  // Keeps a repeated ready text from the relay from sending a second hello.
  bool helloSent = false;
  // The outcome is decided; later frames, texts and closes are ignored.
  bool ended = false;

  // Closes the transport (or the connection still being made) without any report.
  void closeQuietly() {
    // Emptied before the call, so neither a nested call nor the destructor cancels again.
    if (auto cancel = std::exchange(cancelDial, nullptr)) cancel();
    if (setOnText) setOnText(nullptr);
    if (transport) {
      // Taken off before close(), which could otherwise come back through failed().
      transport->onClose = nullptr;
      transport->onFrame = nullptr;
      transport->close();
    }
  }
};

std::shared_ptr<ViewerConnector> ViewerConnector::make(std::shared_ptr<Executor> q,
                                                       std::shared_ptr<ViewerRoutes> routes,
                                                       Options options) {
  return std::make_shared<ViewerConnector>(Token{}, std::move(q), std::move(routes),
                                           std::move(options));
}

ViewerConnector::ViewerConnector(Token, std::shared_ptr<Executor> q,
                                 std::shared_ptr<ViewerRoutes> routes, Options options)
    : q_(std::move(q)), routes_(std::move(routes)), options_(std::move(options)) {}

// Destroyed in the middle of a race, the connector closes its routes and does not call the
// completion. After finish() the list is empty and nothing is left to do.
ViewerConnector::~ViewerConnector() {
  for (auto& attempt : attempts_) attempt->closeQuietly();
}

void ViewerConnector::schedule(Duration delay, std::function<void(ViewerConnector&)> step) {
  auto run = [weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  };
  if (delay <= Duration::zero()) {
    // Even a step without delay goes through the queue, so start() returns before any route is
    // tried.
    q_->async(std::move(run));
  } else {
    timers_.emplace_back(q_->after(delay, std::move(run)));
  }
}

void ViewerConnector::start() {
  if (paths() == 0) {
    // Without a route no attempt could ever fail and end the race. The completion runs inside
    // start() here.
    finish(ViewerError(ViewerLinkError::noAddress), nullptr);
    return;
  }
  for (std::size_t i = 0; i < options_.direct.size(); ++i) {
    // Earlier endpoints are favoured: index 0 goes at once, index 2 after twice kHeadStart.
    schedule(kHeadStart * static_cast<int>(i), [i](ViewerConnector& self) { self.startDirect(i); });
  }
  if (options_.relay) {
    // The direct routes get a lead. failed() may start the relay sooner, and this step then finds
    // relayStarted_ set.
    schedule(options_.direct.empty() ? Duration::zero() : kRelayDelay,
             [](ViewerConnector& self) { self.startRelay(); });
  }
  // Always armed; once the race is over it finds nothing to do.
  schedule(options_.timeout,
           [](ViewerConnector& self) { self.finish(ViewerError(ViewerLinkError::timedOut), {}); });
}

void ViewerConnector::cancel() {
  // Dropped first, so finish() closes the routes but reports nothing.
  options_.completion = nullptr;
  finish(ViewerError(ViewerLinkError::cancelled), nullptr);
}

void ViewerConnector::startDirect(std::size_t index) {
  if (finished_) return;
  const DirectEndpoint& endpoint = options_.direct[index];
  auto attempt = std::make_shared<Attempt>(options_.makeHandshake(), endpoint.text(), false);
  // Listed before dialling, because the dial may report inside the call and finish() must find the
  // attempt to close it.
  attempts_.push_back(attempt);
  auto cancel = routes_->dial(
      endpoint, [weak = weak_from_this(),
                 weakAttempt = std::weak_ptr<Attempt>(attempt)](ViewerRoutes::DialResult result) {
        auto self = weak.lock();
        auto attempt = weakAttempt.lock();
        if (self && attempt) return self->dialed(attempt, std::move(result));
        // Nobody wants the connection any more.
        if (auto* dialed = std::get_if<ViewerRoutes::Dialed>(&result)) dialed->transport->close();
      });
  // A dial that reported at once has nothing left to cancel.
  if (!attempt->ended && !attempt->transport) attempt->cancelDial = std::move(cancel);
}

void ViewerConnector::dialed(const std::shared_ptr<Attempt>& attempt,
                             ViewerRoutes::DialResult result) {
  // The dial is over, so closing the attempt later must not cancel it.
  attempt->cancelDial = nullptr;
  if (auto* failure = std::get_if<LinkError>(&result)) {
    failed(attempt, ViewerError(std::move(*failure)));
    return;
  }
  auto& dialed = std::get<ViewerRoutes::Dialed>(result);
  if (finished_ || attempt->ended) {
    // The attempt does not hold this transport yet, so closeQuietly() could not reach it.
    dialed.transport->close();
    return;
  }
  attempt->transport = std::move(dialed.transport);
  attempt->address = std::move(dialed.address);
  attempt->port = dialed.port;
  // The callbacks are in place before start(), so no early frame or close is missed.
  wire(attempt);
  attempt->transport->start();
  attempt->helloSent = true;
  attempt->transport->send(attempt->handshake.hello());
}

// Called by the timer and by failed(), whichever comes first; relayStarted_ lets only one through.
// Unlike a direct route it sends no hello yet: relayText() does, once the host is there.
void ViewerConnector::startRelay() {
  if (finished_ || relayStarted_ || !options_.relay) return;
  relayStarted_ = true;
  auto route = routes_->relay(*options_.relay);
  auto attempt = std::make_shared<Attempt>(options_.makeHandshake(), "relay", true);
  attempt->transport = std::move(route.transport);
  attempt->setOnText = std::move(route.setOnText);
  attempts_.push_back(attempt);
  attempt->setOnText(
      [weak = weak_from_this(), weakAttempt = std::weak_ptr<Attempt>(attempt)](std::string text) {
        auto self = weak.lock();
        auto attempt = weakAttempt.lock();
        if (self && attempt) self->relayText(attempt, std::move(text));
      });
  wire(attempt);
  attempt->transport->start();
}

void ViewerConnector::relayText(const std::shared_ptr<Attempt>& attempt, std::string text) {
  if (finished_ || attempt->ended || attempt->helloSent) return;
  // The relay says the host's end of the room is there; only then may the hello go.
  std::erase(text, ' ');
  // With the spaces gone, a ready flag matches with or without one after the colon. Other texts
  // are passed over and the wait goes on.
  if (text.find("\"ready\":true") == std::string::npos) return;
  attempt->helloSent = true;
  attempt->transport->send(attempt->handshake.hello());
}

void ViewerConnector::wire(const std::shared_ptr<Attempt>& attempt) {
  auto& transport = *attempt->transport;
  transport.onFrame = [weak = weak_from_this(),
                       weakAttempt = std::weak_ptr<Attempt>(attempt)](Bytes frame) {
    auto self = weak.lock();
    auto attempt = weakAttempt.lock();
    if (self && attempt) self->received(frame, attempt);
  };
  transport.onClose = [weak = weak_from_this(), weakAttempt = std::weak_ptr<Attempt>(attempt)](
                          std::optional<LinkError> error) {
    auto self = weak.lock();
    auto attempt = weakAttempt.lock();
    if (!self || !attempt) return;
    // A close without an error still counts as a failure of this route.
    self->failed(attempt,
                 error ? ViewerError(std::move(*error)) : ViewerError(ViewerLinkError::closed));
  };
}

void ViewerConnector::received(const Bytes& frame, const std::shared_ptr<Attempt>& attempt) {
  if (finished_ || attempt->ended) return;
  if (!attempt->keys) {
    try {
      // An answer that does not parse or verify throws, and ends only this attempt; the other
      // routes race on.
      auto result = attempt->handshake.keys(frame);
      attempt->hostId = std::move(result.hostId);
      attempt->keys = std::move(result.keys);
    } catch (const HandshakeError& error) {
      reject(attempt, error);
    } catch (const WireError& error) {
      reject(attempt, error);
    } catch (const CryptoError& error) {
      reject(attempt, error);
    }
    return;
  }
  // Compared in constant time, so the duration does not tell how many leading bytes were right.
  if (constantTimeEqual(frame, attempt->keys->serverFinished)) {
    won(attempt);
  } else {
    reject(attempt, HandshakeError::badProof(attempt->handshake.mode() == Hello::kModePair));
  }
}

void ViewerConnector::reject(const std::shared_ptr<Attempt>& attempt, ViewerError error) {
  // Kept alive here: closing may drop the last other reference.
  auto keep = attempt;
  // Closed before failed() is called, so the transport's own close report cannot get in first and
  // replace this error.
  attempt->closeQuietly();
  failed(attempt, std::move(error));
}

void ViewerConnector::won(const std::shared_ptr<Attempt>& attempt) {
  if (!attempt->keys || !attempt->hostId) return;
  // Set before sending, so a close during the send does not count this route as failed.
  attempt->ended = true;
  auto transport = attempt->transport;
  // Without commit the host's proof is checked, but ours is not sent.
  if (options_.commit) transport->send(attempt->keys->clientFinished);
  std::optional<std::string> address;
  std::optional<std::uint16_t> port;
  // A relayed win carries neither address nor port.
  if (!attempt->relayed) {
    address = attempt->address.value_or("?");
    if (attempt->address) port = attempt->port;
  }
  ViewerWon result{transport, *attempt->keys, *attempt->hostId, std::move(address), port};
  // The transport passes to the receiver of the result, so this race must no longer react to its
  // frames or its close.
  transport->onFrame = nullptr;
  transport->onClose = nullptr;
  // The relay's later texts are of no interest to the winner.
  if (attempt->setOnText) attempt->setOnText(nullptr);
  if (options_.commit) {
    finish(std::move(result), attempt);
  } else {
    // The result then tells the host's id, keys and address, but its transport is already closed.
    transport->close();
    finish(std::move(result), nullptr);
  }
}

void ViewerConnector::failed(const std::shared_ptr<Attempt>& attempt, ViewerError error) {
  // Each attempt counts once, which the comparisons with the route counts below rely on.
  if (attempt->ended) return;
  attempt->ended = true;
  if (finished_) return;
  // A direct route's network failure is the usual case of an address that is not there.
  if (!(error.network() && !attempt->relayed)) {
    Log::debug([&] { return "viewer: " + printable(attempt->label) + " failed: " + error.text(); });
  }
  errors_.push_back(std::move(error));
  ++failures_;
  if (!attempt->relayed) {
    ++directFailures_;
    // With two direct endpoints, the second failure starts the relay without waiting for the rest
    // of kRelayDelay.
    if (directFailures_ == options_.direct.size()) startRelay();
  }
  if (failures_ >= paths()) finish(pick(errors_), nullptr);
}

// Picks the most telling error, not the earliest: a refusal by the host, then another handshake
// error, then a close by the relay, then the first of all. An unreachable address followed by a
// refusal reports the refusal.
ViewerError ViewerConnector::pick(const std::vector<ViewerError>& errors) {
  if (errors.empty()) return ViewerLinkError::unreachable;
  const auto first = [&](auto matches) -> const ViewerError* {
    const auto it = std::find_if(errors.begin(), errors.end(), matches);
    return it == errors.end() ? nullptr : &*it;
  };
  if (const auto* refusal = first([](const ViewerError& e) {
        return e.handshake() && e.handshake()->kind() == HandshakeError::Kind::rejected;
      })) {
    return *refusal;
  }
  if (const auto* handshake = first([](const ViewerError& e) { return e.handshake(); })) {
    return *handshake;
  }
  if (const auto* relay = first([](const ViewerError& e) { return e.relayClosed(); })) {
    return *relay;
  }
  return errors.front();
}

void ViewerConnector::finish(Result result, const std::shared_ptr<Attempt>& keep) {
  if (finished_) return;
  // Set before anything is closed or reported, so a nested call returns at once.
  finished_ = true;
  // Losers close without their reports, so no route failure follows a finished race.
  auto attempts = std::move(attempts_);
  attempts_.clear();
  for (auto& attempt : attempts) {
    // The winner's transport stays open and lives on in the result.
    if (attempt == keep) continue;
    attempt->ended = true;
    attempt->closeQuietly();
  }
  // Taken out before the call, so it runs at most once, and only after the losers are closed.
  // After cancel() it is empty.
  auto completion = std::move(options_.completion);
  options_.completion = nullptr;
  if (completion) completion(std::move(result));
}

}  // namespace tessaranth
