/*
 * Stands in for the viewer's network. Dials and relay openings are recorded with the clock's time,
 * and the test then settles each dial through connect() or fail(). Frames pass through scripted
 * transports, and HostAnswer computes the host's side of the handshake from a client hello.
 */
#include "support/scripted_routes.h"

#include <utility>

#include "wire/crypto.h"
#include "wire/hello.h"

namespace tessaranth::test {

void ScriptedTransport::close(std::optional<LinkError> error) {
  if (closed) return;
  closed = true;
  closedByOwner = true;
  // The handler is taken out before the callbacks are cleared and runs last, with `closed` already
  // set, so a close() made from inside it returns at once.
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onText = nullptr;
  if (handler) handler(std::move(error));
}

void ScriptedTransport::deliver(Bytes frame) {
  if (closed) return;
  // Counts 4 bytes beyond the frame, so a 10-byte frame adds 14, even when no onFrame is set.
  received_ += frame.size() + 4;
  if (onFrame) onFrame(std::move(frame));
}

void ScriptedTransport::deliverText(std::string text) {
  if (!closed && onText) onText(std::move(text));
}

void ScriptedTransport::endFromFarSide(std::optional<LinkError> error) {
  if (closed) return;
  closed = true;
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onText = nullptr;
  if (handler) handler(std::move(error));
}

HostAnswer HostAnswer::to(const Bytes& clientHello, const Bytes& psk, const Bytes& hostId,
                          std::uint8_t status) {
  // A refusal carries no proof and no keys, so callers must not read `keys` after a non-zero
  // status.
  if (status != 0) return HostAnswer{Hello::rejection(status, hostId), {}, std::nullopt};
  const auto eph = crypto::P256PrivateKey::generate();
  Hello hello;
  hello.modeOrStatus = 0;
  hello.identity = hostId;
  hello.publicKey = eph.publicKey();
  hello.random = randomBytes(Hello::kRandomLength);
  HostAnswer answer;
  answer.serverHello = hello.encode();
  const Bytes shared = eph.sharedSecret(Hello::publicKeyOf(clientHello));
  // The keys depend on both hellos exactly as encoded, so the server hello has to be complete
  // before this step.
  answer.keys.emplace(shared, psk, clientHello, answer.serverHello);
  answer.serverFinished = answer.keys->serverFinished;
  return answer;
}

std::shared_ptr<ScriptedTransport> ScriptedRoutes::Dial::connect(
    std::optional<std::string> address, std::optional<std::uint16_t> port) {
  transport = std::make_shared<ScriptedTransport>(false);
  // Taking `done` out leaves it null, so a dial reports at most once: fail() after connect() does
  // nothing. After a cancel, connect() still makes a transport but reports to nobody.
  if (auto report = std::exchange(done, nullptr)) report(Dialed{transport, address, port});
  return transport;
}

void ScriptedRoutes::Dial::fail(LinkError error) {
  if (auto report = std::exchange(done, nullptr)) report(std::move(error));
}

ViewerRoutes::Cancel ScriptedRoutes::dial(const DirectEndpoint& endpoint,
                                          std::function<void(DialResult)> done) {
  auto record =
      std::make_shared<Dial>(Dial{endpoint, clock_.now(), std::move(done), false, nullptr});
  dials.push_back(record);
  // The weak pointer lets the cancel function outlive the record; cancelling then has no effect.
  return [weak = std::weak_ptr<Dial>(record)] {
    if (auto dial = weak.lock()) {
      dial->cancelled = true;
      dial->done = nullptr;
    }
  };
}

ViewerRoutes::Relay ScriptedRoutes::relay(const std::string& url) {
  auto transport = std::make_shared<ScriptedTransport>(true);
  relays.push_back(std::make_shared<RelayOpening>(RelayOpening{url, clock_.now(), transport}));
  std::weak_ptr<ScriptedTransport> weak = transport;
  // Sets the text handler later on the same transport, without keeping that transport alive.
  return Relay{transport, [weak](std::function<void(std::string)> handler) {
                 if (auto alive = weak.lock()) alive->onText = std::move(handler);
               }};
}

}  // namespace tessaranth::test
