#include "wire/link_sender.h"

#include <cstdio>
#include <utility>

#include "wire/log.h"

namespace tessaranth {
namespace {

std::string typeName(std::uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", type);
  return text;
}

}  // namespace

LinkSender::LinkSender(std::string who, std::string peer)
    : who_(std::move(who)),
      peer_(std::move(peer)),
      outbox_([this](std::uint8_t type, ByteView payload) { return handOver(type, payload); },
              [this] { return transport_ ? transport_->pendingSendBytes() : std::size_t{0}; }) {}

void LinkSender::start(std::shared_ptr<FrameTransport> transport, ByteView key, Failed failed) {
  stop();
  cipher_.emplace(key);
  failed_ = std::move(failed);
  transport_ = std::move(transport);
}

void LinkSender::stop() {
  transport_.reset();
  cipher_.reset();
  outbox_.clear();
  outbox_.setPieces(false);
}

LinkSender::Sent LinkSender::send(std::uint8_t type, ByteView payload, Lane lane, Handed handed) {
  if (!started()) {
    if (handed) handed(false);
    return Sent::notLinked;
  }
  // Pieces carry a whole of up to a frame's length; anything else goes as one frame.
  const bool pieces = lane == Lane::ordered && outbox_.inPieces(payload.size());
  const std::size_t limit = pieces ? FrameTransport::kMaxFrameLength : kMaxWholePayload;
  if (payload.size() > limit) {
    Log::info(who_ + ": a record of " + std::to_string(payload.size()) + " bytes (type " +
              typeName(type) + ") is larger than the link carries (" + std::to_string(limit) +
              " bytes): not sent");
    if (handed) handed(false);
    return Sent::tooLarge;
  }
  if (pieces) {
    Log::debug([&] {
      return who_ + ": a record of " + std::to_string(payload.size()) + " bytes goes " +
             (peer_.empty() ? "" : "to " + peer_ + " ") + "in pieces";
    });
  }
  outbox_.send(type, payload, lane, std::move(handed));
  return Sent::accepted;
}

std::optional<Bytes> LinkSender::seal(std::uint8_t type, ByteView payload) {
  if (!started()) return std::nullopt;
  if (payload.size() > kMaxWholePayload) {
    Log::info(who_ + ": a record of " + std::to_string(payload.size()) + " bytes (type " +
              typeName(type) + ") is larger than a frame: not sent");
    return std::nullopt;
  }
  // Sealed from where the payload lies straight into the frame's storage.
  try {
    return sealForTransport(*cipher_, *transport_, type, payload);
  } catch (const CryptoError& error) {
    // Copied: the owner's handling stops this sender, and the handler with it.
    auto failed = failed_;
    stop();
    if (failed) failed(error);
    return std::nullopt;
  }
}

bool LinkSender::handOver(std::uint8_t type, ByteView payload) {
  auto sealed = seal(type, payload);
  if (!sealed) return false;
  // Held here: a transport that closes inside send may be let go by its owner meanwhile.
  auto transport = transport_;
  transport->send(std::move(*sealed));
  return started();
}

std::size_t LinkSender::queuedBytes() const {
  return (transport_ ? transport_->pendingSendBytes() : 0) + outbox_.waitingBytes();
}

std::size_t LinkSender::unsentBytes() const {
  return (transport_ ? transport_->unsentBytes() : 0) + outbox_.waitingBytes();
}

std::size_t LinkSender::aheadOfStream() const {
  return (transport_ ? transport_->pendingSendBytes() : 0) + outbox_.waitingBytes(Lane::stream);
}

}  // namespace tessaranth
