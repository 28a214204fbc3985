#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "session/file_payload.h"
#include "viewer/client_handshake.h"
#include "viewer/handshake_error.h"
#include "wire/bytes.h"
#include "wire/frame_transport.h"
#include "wire/json.h"
#include "wire/msg_type.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {

// The two ends of one link: the host's end goes to a Session, the peer's end to a TestPeer.
struct LinkEnds {
  std::shared_ptr<FrameTransport> host;
  std::shared_ptr<FrameTransport> peer;
};
// An in-memory link; the two queues may be the same one (a ManualQueue for virtual time).
LinkEnds memoryLink(std::shared_ptr<Executor> hostQueue, std::shared_ptr<Executor> peerQueue);
// A loopback TCP connection with framing on both ends and a direct link's socket options.
LinkEnds tcpLink(std::shared_ptr<SerialQueue> hostQueue, std::shared_ptr<SerialQueue> peerQueue);

// A phone or viewer as a host session sees it, built on the viewer's ClientHandshake and the
// record cipher: it pairs with a code or resumes with a stored key, and on request misbehaves
// (an edited hello, a wrong proof). It records everything: the host's plain handshake frames,
// the handshake's outcome, every sealed record with the counter it was opened with, and the end
// of the link. It runs on its transport's queue; its observations are readable from any thread.
class TestPeer : public std::enable_shared_from_this<TestPeer> {
 public:
  struct Options {
    Bytes deviceId = randomBytes(16);
    // This computer's own host identity, for the check that the host is not itself.
    std::optional<Bytes> ownHostId;
    // Changes the hello on its way out (bad magic, another version, cut short, extra bytes);
    // the peer's own transcript keeps the hello as it built it.
    std::function<void(Bytes&)> editHello;
    // Sends a proof with one byte changed.
    bool wrongProof = false;
    // Sends its proof even when the host's proof did not verify (to see the host's verdict).
    bool proveAnyway = false;
    // False: stops after the host's proof and never sends its own.
    bool sendProof = true;
    // Records (type byte, payload) sealed and sent right behind the proof, in the same turn of
    // the peer's queue: what a peer in a hurry sends before the host has settled the link.
    std::vector<std::pair<std::uint8_t, Bytes>> behindProof;
    // Waits this long before each of its handshake frames (the hello once the link is up, the
    // proof once the host's has arrived): a peer at the far end of a slower link, as the host
    // sees it.
    Duration answerDelay = Duration::zero();
  };

  struct Record {
    std::uint8_t type = 0;
    Bytes payload;
    std::uint64_t counter = 0;  // the receiving counter it was opened with
    JsonValue json() const { return jsonObject(payload); }
    // The payload after the first `skip` bytes, as JSON.
    JsonValue jsonAfter(std::size_t skip) const;
  };

  struct State {
    std::vector<Bytes> handshakeFrames;  // plain frames from the host, in order
    std::optional<ClientHandshake::Result> result;
    std::optional<HandshakeError> handshakeError;
    std::optional<std::string> error;  // any other failure, described
    bool established = false;          // the peer sent its proof and installed its ciphers
    std::vector<Record> records;
    bool closed = false;
    std::optional<LinkError> closeError;
    std::optional<MonoTime> closedAt;  // on the peer's queue clock

    // Why the link is not up, in words for a failure message ("" when established).
    std::string failure() const;
  };

  static std::shared_ptr<TestPeer> make(std::shared_ptr<FrameTransport> transport,
                                        std::shared_ptr<Executor> queue);

  // Called on the peer's queue with each record as it arrives (before it enters the state); set
  // it before the link starts. Lets a peer answer records (acknowledge frames) without polling.
  std::function<void(const Record&)> onRecord;

  // Start the link without saying anything (a peer that connects and stays silent).
  void open();
  // Start the link and send the hello; on the peer's queue.
  void pair(std::string code, Options options);
  void pair(std::string code) { pair(std::move(code), Options()); }
  void resume(Bytes key, Bytes hostId, Options options);
  void resume(Bytes key, Bytes hostId) { resume(std::move(key), std::move(hostId), Options()); }
  // A plain frame as it is (before the handshake completes, or to break the record stream).
  void sendFrame(Bytes frame);
  // One sealed record (after the peer is established).
  void sendRecord(MsgType type, Bytes payload);
  void sendRecord(std::uint8_t type, Bytes payload);
  // As the product's links send: sealed from where the payload lies (a lent one goes back to its
  // shelf then), a large record into the transport's spare storage.
  void sendPayload(std::uint8_t type, FilePayload payload);
  void close();
  // Pings the host every second from now on while the link is up, as a phone does: a host ends a
  // link that stays silent for 8 s, which a test grabbing and reading the screen under load can be.
  void keepAlive();

  State state() const;
  const Bytes& deviceId() const { return options_.deviceId; }
  // Waits (for real queues) until `done` holds for the state; false after `timeout`.
  bool waitFor(const std::function<bool(const State&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  TestPeer(std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue);

 private:
  void begin(ClientHandshake handshake, Options options);
  void startTransport();
  void received(Bytes frame);
  void sendHello();
  void prove(const SessionKeys& keys);
  void ended(std::optional<LinkError> error);
  template <typename F>
  void update(F&& change);

  std::shared_ptr<FrameTransport> transport_;
  std::shared_ptr<Executor> queue_;
  Options options_;
  std::optional<ClientHandshake> handshake_;
  bool proofChecked_ = false;
  std::unique_ptr<RecordCipher> tx_;
  std::unique_ptr<RecordCipher> rx_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_;
  ScopedTimer keepAlive_;
};

}  // namespace tessaranth::test
