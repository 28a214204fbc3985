#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "wire/frame_transport.h"
#include "wire/read_budget.h"

namespace tessaranth {

// A link over one TCP connection: every frame travels as a 4-byte big-endian length L
// (1 ≤ L ≤ the maximum frame length) followed by L bytes of body.
//
// Runs entirely on the queue it is made with: socket completions, the read loop, onFrame and
// onClose; the owner calls start, send and close there too, so nothing here takes a lock.
// Frames are handled strictly one at a time: the next header is looked at only after onFrame has
// returned, and there is never more than one read outstanding. Small frames are read in batches
// through a small staging buffer (one socket read can hold hundreds of them); the rest of a large
// body is read straight into the frame. Those batches are handed out in turns, and reading holds
// while the send backlog is over its bound or the owner holds it, as FrameTransport says (a frame
// whose body is being read when the hold begins is still finished). Frames are built in pooled
// buffers (see recycle). Sending goes through one write queue; a frame's header and body always
// leave in the same socket write, and queued frames are gathered into one write. The connection's
// socket options are chosen by whoever opened it (TcpOptions).
//
// A frame too large for staging (over ReadBudget::kUngrantedBytes) takes a grant of its length
// from the budget it was made with (ReadBudget, shared with the owner's other links, as the
// holder the owner names) before its body is read, and gives it back once onFrame has returned,
// or, when the owner holds reading meanwhile (the work it handed on for the frame is not done),
// once it lets go: while the grant is not there, nothing more of the peer is read, and reading
// counts as held (readHoldState): the wait is the host's, not the peer's silence. Closing leaves
// the budget's queue.
//
// The owner may let go of it on any thread: the socket and the buffers its operations use are
// held by those operations and closed on the queue, never freed under a completion.
class FramedConnection final : public FrameTransport,
                               public std::enable_shared_from_this<FramedConnection> {
 public:
  // Takes ownership of `socketFd`, a connected TCP socket, unstarted. A descriptor that cannot be
  // adopted is closed, and the transport closes with that error once started. Without a budget,
  // large frames are read as they come.
  static std::shared_ptr<FramedConnection> make(int socketFd, std::shared_ptr<SerialQueue> queue,
                                                std::shared_ptr<ReadBudget> budget = nullptr);
  ~FramedConnection() override;
  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;

  // Counts each frame with its 4-byte header, until the socket has taken it.
  std::size_t pendingSendBytes() const override;
  std::size_t unsentBytes() const override;
  std::uint64_t receivedBytes() const override;
  // What the socket took, each piece of a write as it goes.
  std::uint64_t sentBytes() const override;
  // The socket's send queue as the kernel keeps it: what the peer's TCP acknowledged, and what
  // waits unacknowledged.
  SendProgress sendProgress() const override;
  void setUnsentLowWater(std::size_t bytes) override;
  void setSendBuffer(std::size_t bytes) override;
  ReadHoldState readHoldState() const override;
  std::shared_ptr<ReadBudget> readBudget() const override;
  void setReadHolder(std::string holder) override;
  ReadRoomState readRoomState() const override;
  // What waits in the socket's receive buffer.
  std::uint64_t unreadBytes() const override;
  // The peer's "host:port".
  std::string remoteDescription() const override;
  bool isRelayed() const override { return false; }

  void start() override;
  void send(Bytes frame) override;
  // All the frames go into one write (up to the write's frame limit) when none is in flight.
  void sendTogether(std::vector<Bytes> frames) override;
  // One pool serves both directions: frames written and frames given back become the storage of
  // the next frames read or built (at most FramePool's bounds are kept).
  void recycle(Bytes frame) override;
  Bytes spareBuffer() override;
  void holdReading(bool hold) override;
  void close(std::optional<LinkError> error) override;
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t length) override;

 private:
  struct Impl;
  FramedConnection(int socketFd, std::shared_ptr<SerialQueue> queue,
                   std::shared_ptr<ReadBudget> budget);
  void readMore();
  void deliverReceived();
  // The same from a task of its own on the queue, behind what was queued meanwhile.
  void deliverLater();
  void readRestOfBody(std::size_t have);
  // The budget's room for a frame of `length`: true when it is held; else reading waits for it.
  bool roomFor(std::size_t length);
  // Queues a frame behind the others, unwritten.
  void enqueue(Bytes frame);
  // Writes the next queued frames; after a completion, first without waiting (see the .cc).
  void writeNext(bool inlineWrites);
  void writeDone(std::size_t count, std::size_t total);
  // Reading again, from a task of its own, once nothing holds it any more.
  void resumeIfHeld();

  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaranth
