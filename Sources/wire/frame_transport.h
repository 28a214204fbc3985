#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/bytes.h"
#include "wire/link_error.h"
#include "wire/read_hold.h"
#include "wire/send_progress.h"

namespace tessaranth {

class ReadBudget;

// How a link's reading stands with its budget's room (ReadBudget) now, for its owner's watchdog:
// whether it waits for room for a frame of `bytes`, or reads the body of one whose room it holds.
// `waits` counts the waits begun so far: a watchdog that sees it move knows a new wait began,
// though it saw one wait at its last look too.
struct ReadRoomState {
  bool waiting = false;
  bool reading = false;
  std::size_t bytes = 0;
  std::uint64_t waits = 0;
};

// The one interface through which a session or a viewer link sees a link, whatever carries it
// (TCP framing, a relay WebSocket, an in-memory pair).
//
// Contract: frames are delivered whole, in order, one onFrame call each, on the transport's queue.
// onClose runs at most once, on that queue: nullopt for an orderly end, else the error that ended
// the link; afterwards neither callback runs again and send does nothing. close may be called any
// number of times, also from inside the callbacks; only the first has an effect. The owner calls
// start, send and close on the transport's queue.
class FrameTransport {
 public:
  using FrameHandler = std::function<void(Bytes)>;
  using CloseHandler = std::function<void(std::optional<LinkError>)>;

  virtual ~FrameTransport() = default;

  FrameHandler onFrame;
  CloseHandler onClose;
  // Runs on the transport's queue each time the network has taken a write (also from inside
  // send), so that an owner keeping records back (RecordOutbox) can hand over more. Not after the
  // close.
  std::function<void()> onWritten;

  // Bytes of the frames handed to send and not yet wholly taken by the network: a frame partly
  // written counts whole, as the memory it holds (the read hold's and the senders' budgets).
  virtual std::size_t pendingSendBytes() const = 0;
  // Of those, the bytes the network has not taken yet: a frame partly written counts only for its
  // rest, the part taken being the network's (sendProgress's unacknowledged bytes). What a send
  // watch adds to those, so that nothing counts twice.
  virtual std::size_t unsentBytes() const { return pendingSendBytes(); }
  // Bytes taken from the link so far, framing included, counted as they come in: also the part
  // of a frame still arriving. An owner's silence watch reads it to tell a peer sending a large
  // frame slowly from one that went quiet. Transports that only ever hold whole frames may leave
  // it at 0.
  virtual std::uint64_t receivedBytes() const { return 0; }
  // Bytes of the peer that have reached this end and wait to be read (in the socket while the
  // queue was busy with other work): the peer sent them, so a silence watch counts them as
  // heard. Transports that cannot tell leave it at 0.
  virtual std::uint64_t unreadBytes() const { return 0; }
  // Every byte of the peer that has reached this end, read or waiting: what a silence watch
  // compares from one look to the next.
  std::uint64_t arrivedBytes() const { return receivedBytes() + unreadBytes(); }
  // Bytes handed to send that the network has taken so far, framing included, counted piece by
  // piece as the socket takes them: also the part of a frame still being written.
  virtual std::uint64_t sentBytes() const { return 0; }
  // How far what was sent has got: what the peer acknowledged and what the network holds
  // unacknowledged. An owner's send watch reads it once a tick to tell a peer that takes what it
  // is sent, at any pace, from one that takes nothing. A TCP link answers from its socket (the
  // connection to the relay, for a relayed link: the relay's TCP acknowledges for the peer behind
  // it, whose pace the relay's own flow control then passes back). A transport that cannot see
  // acknowledgements counts what the network took as acknowledged. Only a transport that never
  // has anything waiting may leave both at 0: a count that does not move while something waits
  // reads as stuck.
  virtual SendProgress sendProgress() const { return {sentBytes(), 0}; }
  // At most about `bytes` of what was written waits unsent below the transport (a TCP socket's
  // TCP_NOTSENT_LOWAT), so that what the owner sends later waits behind little of it; the owner
  // sets it from the rate the peer takes (LinkSender). Transports without such a queue ignore it.
  virtual void setUnsentLowWater(std::size_t /*bytes*/) {}
  // At most about `bytes` of what was written waits below the transport, sent or not (a TCP
  // socket's SO_SNDBUF), so that a slow link is not sent more than it holds: a far end with small
  // buffers drops what overflows them and answers nothing while its sender backs off. The owner
  // sets it only once it measured a slow link (LinkSender). Transports without one ignore it.
  virtual void setSendBuffer(std::size_t /*bytes*/) {}
  // The peer, for log lines.
  virtual std::string remoteDescription() const = 0;
  virtual bool isRelayed() const = 0;

  virtual void start() = 0;
  virtual void send(Bytes frame) = 0;
  // Frames that belong together (a handshake's answer): in this order, in one write where the
  // transport can, so that the peer is woken once for all of them rather than once per frame.
  // By default each is sent on its own.
  virtual void sendTogether(std::vector<Bytes> frames) {
    for (auto& frame : frames) send(std::move(frame));
  }

  // Storage reuse for bulk traffic, both optional and on the transport's queue. A frame handed to
  // onFrame belongs to its receiver; one that gives it back here once done with it (after opening
  // the record) lets the transport read a later frame into the same memory instead of fresh pages.
  // Transports without a pool let the buffer go.
  virtual void recycle(Bytes /*frame*/) {}
  // A buffer to build the next outgoing frame in (seal into it, then send it): storage of a frame
  // already written or given back, at its old size, so that resizing it to an equal or smaller
  // length neither allocates nor fills. Empty when the transport has none spare.
  virtual Bytes spareBuffer() { return {}; }
  virtual void close(std::optional<LinkError> error) = 0;
  void close() { close(std::nullopt); }

  // Taking turns and holding back, the same for every transport:
  // - at most kFramesPerTurn frames go to onFrame in one turn of the queue; the rest follow in a
  //   task of their own behind what the queue was given meanwhile, so that a peer sending fast
  //   cannot keep the other links of its thread (or its own queue's other work) waiting;
  // - while more than kReadHoldBytes or kReadHoldFrames wait to be sent, nothing more of the peer
  //   is read (no frame handed over, no read started): a peer that does not read what it is sent
  //   stops being read, and its own sends wait in the network, until the backlog has fallen to
  //   half of both bounds. What a peer can make the host hold is bounded by them.
  static constexpr std::size_t kFramesPerTurn = 64;
  static constexpr std::size_t kReadHoldBytes = 8 << 20;
  static constexpr std::size_t kReadHoldFrames = 1024;
  // The owner's own reason to read nothing more of the peer for now (work it handed on for the
  // peer's records is not done yet): reading holds, as while the backlog is over its bound, until
  // the owner lets go, and then resumes from a task of its own. Called on the transport's queue,
  // also from inside onFrame. A transport that cannot hold ignores it.
  virtual void holdReading(bool /*hold*/) {}
  // Whether reading stands held now, for either reason above, and how often it has stopped: time
  // in which this end held reading is no silence of the peer's. A transport that cannot hold
  // reports none.
  virtual ReadHoldState readHoldState() const { return {}; }
  // The budget this link's large frames take their room from (ReadBudget), so that a large record
  // its owner puts back together from pieces takes its room there too; none where the transport
  // reads outside any budget.
  virtual std::shared_ptr<ReadBudget> readBudget() const { return nullptr; }
  // Whose room this link's large frames take in that budget (ReadBudget's holder): the owner
  // names the paired device once the peer has proved it, so that a device's links share one
  // bound. Until then the link is a holder of its own.
  virtual void setReadHolder(std::string /*holder*/) {}
  virtual ReadRoomState readRoomState() const { return {}; }

  // The largest frame the transport accepts from the peer; a larger one closes the link. A
  // session holds an unauthenticated peer to a small limit and raises it after the handshake.
  static constexpr std::size_t kMaxFrameLength = 33'554'432;
  virtual void setMaxFrameLength(std::size_t length) = 0;
};

}  // namespace tessaranth
