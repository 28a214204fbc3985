#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"
#include "wire/record_cipher.h"
#include "wire/record_outbox.h"

namespace tessaranth {

// The sending side of an established link, the same for the host's session and the viewer's
// link: records are sealed with the link's cipher as they are handed to its transport, through a
// RecordOutbox (control records first, the video stream sharing the link with a large record's
// pieces). What waits unsent in the kernel is bounded as well (TcpOptions::unsentLowWater, set on
// every link's socket), so a control record waits behind at most kHandOver and one piece here
// and that much there. A record that no frame could carry is refused with a log line, never
// handed over: the peer would end the link on it.
//
// The owner starts it once the handshake is done and stops it when the link goes, and calls pump
// from its transport's onWritten. A value on the link's queue; not thread-safe.
class LinkSender {
 public:
  using Lane = RecordOutbox::Lane;
  using Handed = RecordOutbox::Handed;
  // Sealing failed: the link can send nothing more, and the owner ends it.
  using Failed = std::function<void(const CryptoError& error)>;

  enum class Sent : std::uint8_t {
    // Handed to the transport, or waiting in the outbox for its turn.
    accepted,
    // No link (not started, or stopped).
    notLinked,
    // Larger than a frame, or a record in pieces, may be (FrameTransport::kMaxFrameLength).
    tooLarge,
  };

  // The largest payload that goes as one record: type byte and tag added, it fills a frame.
  static constexpr std::size_t kMaxWholePayload =
      FrameTransport::kMaxFrameLength - 1 - crypto::kAesGcmTagLength;

  // `who` begins the log lines ("session 1.2.3.4:5", "viewer"); `peer`, when given, names the
  // far end in them ("the host").
  explicit LinkSender(std::string who, std::string peer = {});

  // Sends on `transport`, sealed with `key` (32 bytes); a new link takes no pieces.
  void start(std::shared_ptr<FrameTransport> transport, ByteView key, Failed failed);
  // The link is gone: what waits is dropped (told as not handed), nothing more is sent.
  void stop();
  bool started() const { return transport_ != nullptr; }

  void setPieces(bool takes) { outbox_.setPieces(takes); }
  bool pieces() const { return outbox_.pieces(); }

  // Sends `type` ‖ `payload` on `lane`; `handed` hears once when it is handed over (or not).
  Sent send(std::uint8_t type, ByteView payload, Lane lane, Handed handed = {});
  // The same sealed now for the owner to hand over itself (the records that leave with the
  // handshake's end, before anything can wait); nullopt when the link cannot send it.
  std::optional<Bytes> seal(std::uint8_t type, ByteView payload);
  // Forgets the ordered records of the types `which` names that have not started to go.
  void dropWaiting(const std::function<bool(std::uint8_t type)>& which) {
    outbox_.dropWaiting(which);
  }
  // Hands over what may go now: from the transport's onWritten, or a watchdog's tick.
  void pump() { outbox_.pump(); }

  // What waits in the outbox, about as many bytes as it will take on the wire.
  std::size_t waitingBytes() const { return outbox_.waitingBytes(); }
  // The transport's pending bytes (frames being written counted whole) and the outbox: the
  // memory held for the peer.
  std::size_t queuedBytes() const;
  // The transport's bytes not yet taken by the network and the outbox: what waits for the peer
  // on this side of the network.
  std::size_t unsentBytes() const;
  // What a video frame sent now waits behind: the transport and the stream lane. The ordered
  // lane takes turns with it instead.
  std::size_t aheadOfStream() const;

 private:
  bool handOver(std::uint8_t type, ByteView payload);

  std::string who_;
  std::string peer_;
  std::shared_ptr<FrameTransport> transport_;
  std::optional<RecordCipher> cipher_;
  Failed failed_;
  RecordOutbox outbox_;
};

}  // namespace tessaranth
