/*
 * Acts as the host on a scripted transport: construction answers the viewer's first frame and
 * derives the keys, then send() and records() seal and open frames with one cipher per direction.
 */
#include "support/scripted_host_link.h"

#include <stdexcept>

namespace tessaranth::test {

namespace {

HostAnswer answerTo(const ScriptedTransport& transport, const Bytes& psk, const Bytes& hostId) {
  if (transport.sent.empty()) throw std::logic_error("the viewer sent no hello");
  return HostAnswer::to(transport.sent.at(0), psk, hostId);
}

}  // namespace

// The initialisers rely on the members' declaration order: the answer reads the transport already
// moved into its member, and both ciphers need the answer's keys.
ScriptedHostLink::ScriptedHostLink(std::shared_ptr<ScriptedTransport> transport, const Bytes& psk,
                                   const Bytes& hostId)
    : transport_(std::move(transport)),
      answer_(answerTo(*transport_, psk, hostId)),
      tx_(std::make_unique<RecordCipher>(answer_.keys->s2c)),
      rx_(std::make_unique<RecordCipher>(answer_.keys->c2s)) {
  transport_->deliver(answer_.serverHello);
  transport_->deliver(answer_.serverFinished);
}

void ScriptedHostLink::send(std::uint8_t type, ByteView payload) {
  Bytes plain;
  plain.reserve(payload.size() + 1);
  plain.push_back(type);
  plain.insert(plain.end(), payload.begin(), payload.end());
  transport_->deliver(tx_->seal(plain));
}

std::vector<std::pair<std::uint8_t, Bytes>> ScriptedHostLink::records() {
  // opened_ persists between calls, so each frame goes through the cipher once and in order;
  // earlier results stay in records_.
  for (; opened_ < transport_->sent.size(); ++opened_) {
    const Bytes plain = rx_->open(transport_->sent[opened_]);
    if (plain.empty()) continue;
    records_.emplace_back(plain[0], Bytes(plain.begin() + 1, plain.end()));
  }
  return records_;
}

}  // namespace tessaranth::test
