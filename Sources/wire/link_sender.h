#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"
#include "wire/record_cipher.h"
#include "wire/record_outbox.h"
#include "wire/send_rate.h"

namespace tessaranth {

// The sending side of an established link, the same for the host's session and the viewer's
// link: records are sealed with the link's cipher as they are handed to its transport, through a
// RecordOutbox (control records first, the video stream sharing the link with a large record's
// pieces). What waits unsent in the kernel is bounded as well (TCP_NOTSENT_LOWAT on the link's
// socket). Both bounds follow the rate the peer acknowledges at (SendRate): a quarter of a second
// of sending, within RecordOutbox::kMinAhead and the fast link's kHandOver here and
// kLinkUnsentLowWater there, so that a control record waits behind about that much on a 2 kB/s
// uplink as on a fast one, not behind a fixed size that takes a minute to drain there. A link
// starts at the smallest bounds, until its rate is measured. On a slow link the socket's whole
// send buffer follows the rate too (setSendBuffer): a far end with small buffers is sent no more
// than it can hold, so it drops nothing and its acknowledgements keep coming. A record
// that no frame could carry is refused with a log line, never handed over: the peer would end
// the link on it.
//
// The owner starts it once the handshake is done and stops it when the link goes, calls pump
// from its transport's onWritten and tick from its watchdog. A value on the link's queue; not
// thread-safe.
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
  // Hands over what may go now: from the transport's onWritten.
  void pump() { outbox_.pump(); }
  // The watchdog's tick at `now`: the peer's rate is measured and the bounds follow it, then
  // what may go is handed over (for a transport that cannot tell when it has taken a write).
  void tick(MonoTime now);
  // Whether an ordered record of a type `which` names is not yet wholly handed over.
  bool holds(const std::function<bool(std::uint8_t type)>& which) const {
    return outbox_.holds(which);
  }
  // What the transport may hold before the stream and ordered lanes wait, and the kernel's bound
  // last set on the socket (0 while stopped).
  std::size_t ahead() const { return outbox_.ahead(); }
  std::size_t unsentLowWater() const { return lowWater_; }
  // The socket's send buffer last set (0: the kernel's own, as on every fast link).
  std::size_t sendBuffer() const { return sendBuffer_; }

  // A link measured slower than this has its socket's send buffer sized to kSendBufferTime of
  // its rate (at least kMinSendBuffer): what waits there, sent or not, is what a slow far end's
  // buffers hold. A faster link keeps the kernel's own sizing.
  static constexpr double kSlowLink = 256 * 1024;
  static constexpr double kSendBufferSeconds = 2;
  static constexpr std::size_t kMinSendBuffer = 8 * 1024;
  static constexpr std::size_t kMaxSendBuffer = 4 * 1024 * 1024;
  // Where a link whose owner sizes the send buffer from its start begins (the viewer's own
  // uplink, which may be a slow one): a far end with 32 KiB buffers overflows at nothing more.
  static constexpr std::size_t kStartSendBuffer = 16 * 1024;
  // From the next start on, the socket's send buffer begins at kStartSendBuffer and follows the
  // measured rate whatever it is, up to kMaxSendBuffer.
  void sizeSendBufferFromStart(bool sizes) { sizeFromStart_ = sizes; }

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
  SendRate rate_;
  bool measuring_ = false;
  std::size_t lowWater_ = 0;
  std::size_t sendBuffer_ = 0;
  bool sizeFromStart_ = false;
};

}  // namespace tessaranth
