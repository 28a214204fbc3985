#include "wire/link_sender.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "wire/log.h"
#include "wire/tcp_options.h"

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
  // Until the peer's rate is known the bounds are the smallest: a slow uplink's first seconds
  // would otherwise go to the bytes the fast link's bounds let ahead, a minute of them at 2 kB/s.
  // A fast link measures its rate within the second its first large record waits.
  outbox_.setAhead(RecordOutbox::kMinAhead);
  lowWater_ = RecordOutbox::kMinAhead;
  transport_->setUnsentLowWater(lowWater_);
  if (sizeFromStart_) {
    sendBuffer_ = kStartSendBuffer;
    transport_->setSendBuffer(sendBuffer_);
  }
}

void LinkSender::stop() {
  transport_.reset();
  cipher_.reset();
  outbox_.clear();
  outbox_.setPieces(false);
  // A new link is measured afresh.
  measuring_ = false;
  lowWater_ = 0;
  sendBuffer_ = 0;
}

void LinkSender::tick(MonoTime now) {
  if (!started()) return;
  const std::uint64_t acknowledged = transport_->sendProgress().acknowledged;
  const bool backlogged = outbox_.waitingBytes() > 0;
  if (!measuring_) {
    rate_.start(now, acknowledged);
    measuring_ = true;
  }
  rate_.tick(now, acknowledged, backlogged);
  if (const auto ahead = rate_.ahead()) {
    outbox_.setAhead(*ahead);
    const std::size_t lowWater = std::clamp<std::size_t>(
        *ahead, RecordOutbox::kMinAhead, static_cast<std::size_t>(kLinkUnsentLowWater));
    if (lowWater != lowWater_) {
      lowWater_ = lowWater;
      transport_->setUnsentLowWater(lowWater);
      Log::debug([&] {
        return who_ + ": " + (peer_.empty() ? std::string("the peer") : peer_) + " takes " +
               std::to_string(static_cast<long long>(*rate_.bytesPerSecond())) +
               " bytes a second: " + std::to_string(outbox_.ahead()) + " bytes wait here and " +
               std::to_string(lowWater) + " in the socket at most";
      });
    }
  }
  if (const auto rate = rate_.bytesPerSecond(); rate && (*rate < kSlowLink || sendBuffer_ > 0)) {
    const auto buffer = std::clamp(static_cast<std::size_t>(*rate * kSendBufferSeconds),
                                   kMinSendBuffer, kMaxSendBuffer);
    // Only a change of a quarter or more: each one is a system call and a new sizing.
    if (sendBuffer_ == 0 || buffer * 4 < sendBuffer_ * 3 || buffer * 4 > sendBuffer_ * 5) {
      sendBuffer_ = buffer;
      transport_->setSendBuffer(buffer);
    }
  }
  if (started()) outbox_.pump();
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
