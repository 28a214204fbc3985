#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/scripted_routes.h"
#include "wire/bytes.h"
#include "wire/record_cipher.h"
#include "wire/session_keys.h"

namespace tessaranth::test {

// The host's end of one scripted route: it answers the viewer's hello and proves itself, then
// seals records to the viewer and opens the records the viewer sent after its proof. On the
// test's thread.
class ScriptedHostLink {
 public:
  // Answers the hello already sent on `transport` with a host of `hostId` keyed by `psk`.
  ScriptedHostLink(std::shared_ptr<ScriptedTransport> transport, const Bytes& psk,
                   const Bytes& hostId);

  // One record (type byte and payload) from the host.
  void send(std::uint8_t type, ByteView payload);
  void send(std::uint8_t type, std::string_view text) { send(type, bytesOf(text)); }
  // The viewer's records since its proof, opened, in order.
  std::vector<std::pair<std::uint8_t, Bytes>> records();

  const std::shared_ptr<ScriptedTransport>& transport() const { return transport_; }
  const SessionKeys& keys() const { return *answer_.keys; }

 private:
  std::shared_ptr<ScriptedTransport> transport_;
  HostAnswer answer_;
  std::unique_ptr<RecordCipher> tx_;  // on the heap, so that the link can be moved
  std::unique_ptr<RecordCipher> rx_;
  std::size_t opened_ = 2;  // the hello and the proof come first
  std::vector<std::pair<std::uint8_t, Bytes>> records_;
};

}  // namespace tessaranth::test
