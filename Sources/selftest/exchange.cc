/*
 * Runs one client handshake and a short exchange of records against a host session in memory, and
 * returns what the client saw. Exchange::run joins the two ends with a memory transport, each on
 * its own serial queue, and starts the session before the client's hello goes out. ClientSide then
 * answers frame by frame until it has its last record, fails or is closed. The calling thread
 * waits for that up to a deadline, closes both ends and copies the result on the client queue.
 */
#include "selftest/exchange.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/serial_queue.h"
#include "session/session.h"
#include "viewer/viewer_msg.h"
#include "wire/byte_reader.h"
#include "wire/crypto.h"
#include "wire/memory_transport.h"
#include "wire/msg_type.h"
#include "wire/record_cipher.h"
#include "wire/session_keys.h"
#include "wire/wire_error.h"

namespace tessaranth::ViewerSelfTest {
namespace {

constexpr std::size_t kDeviceKeyLength = 32;
constexpr std::size_t kPongEchoLength = 8;

// The client side of one run. Its state is touched only on the client queue; the caller learns
// that the run is done through the signal (a one-shot semaphore), and reads the result through
// a synchronous block on that queue.
class ClientSide : public std::enable_shared_from_this<ClientSide> {
 public:
  ClientSide(ClientHandshake handshake, std::optional<std::uint64_t> ping,
             std::optional<JsonValue> clientInfo)
      : handshake_(std::move(handshake)), ping_(ping), clientInfo_(std::move(clientInfo)) {}

  // Held weakly, as the transport's callbacks hold this object weakly, so neither keeps the other
  // alive.
  void attach(std::shared_ptr<FrameTransport> end) { end_ = end; }
  const ClientHandshake& handshake() const { return handshake_; }

  // Client queue.
  void frame(ByteView frame) {
    // Frames that arrive after the end must not change the result.
    if (done_) return;
    try {
      handle(frame);
    } catch (...) {
      result_.error = std::current_exception();
      finish();
    }
  }

  // Client queue: the run is over (the end closed, a failure, the last record).
  void finish() {
    // Several paths end a run, such as a close after the last record; only the first one counts.
    if (done_) return;
    done_ = true;
    {
      // Set under the mutex so that the waiter cannot test the flag, miss the notification and
      // sleep until the deadline.
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    signal_.notify_all();
  }

  // Caller's thread: true when finished before the deadline.
  bool wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a run that finished before the wait began, and spurious wake-ups.
    return signal_.wait_until(lock, deadline, [&] { return signalled_; });
  }

  Exchange::Result result() const { return result_; }

 private:
  // The members set so far tell which frame is due: no keys_ means the host's hello, keys_ without
  // receive_ means its proof, and after that each frame is a sealed record.
  void handle(ByteView frame) {
    if (!keys_) {
      // The host's hello.
      ClientHandshake::Result answer = handshake_.keys(frame);
      result_.hostId = std::move(answer.hostId);
      keys_ = std::move(answer.keys);
      return;
    }
    if (!receive_) {
      // The host's proof.
      handshake_.verifyServerFinished(*keys_, frame);
      // Sent unsealed, and only after the host's proof: if verification throws, nothing is sent
      // and no cipher is made.
      sendPlain(keys_->clientFinished);
      receive_ = std::make_unique<RecordCipher>(keys_->s2c);
      send_ = std::make_unique<RecordCipher>(keys_->c2s);
      return;
    }
    const Bytes plain = receive_->open(frame);
    // An empty record has no type byte to read below.
    if (plain.empty()) return;
    const ByteView payload = ByteView(plain).subspan(1);
    switch (plain[0]) {
      case byteOf(MsgType::hostInfo):
        result_.hostInfo = jsonObject(payload);
        if (clientInfo_) sendRecord(MsgType::clientInfo, jsonData(*clientInfo_));
        if (ping_) {
          sendRecord(MsgType::ping, ViewerMsg::ping(MonotonicMicros{*ping_}));
        } else {
          // Without a ping, hostInfo is the last record, and a paired record arriving later is
          // dropped. With one, the run goes on to the pong.
          finish();
        }
        return;
      case byteOf(MsgType::paired):
        // A longer payload is accepted and only its first 32 bytes are kept; a shorter one ends
        // the run with an error.
        if (payload.size() < kDeviceKeyLength) throw WireError::truncated();
        result_.paired = Bytes(payload.begin(), payload.begin() + kDeviceKeyLength);
        return;
      case byteOf(MsgType::pong): {
        if (payload.size() < kPongEchoLength) throw WireError::truncated();
        ByteReader reader(payload);
        result_.pong = reader.uint(kPongEchoLength);
        finish();
        return;
      }
      default:
        return;
    }
  }

  void sendPlain(const Bytes& frame) {
    if (auto end = end_.lock()) end->send(frame);
  }

  void sendRecord(MsgType type, const Bytes& payload) {
    Bytes record;
    record.reserve(payload.size() + 1);
    record.push_back(byteOf(type));
    record.insert(record.end(), payload.begin(), payload.end());
    sendPlain(send_->seal(record));
  }

  ClientHandshake handshake_;
  const std::optional<std::uint64_t> ping_;
  const std::optional<JsonValue> clientInfo_;
  std::weak_ptr<FrameTransport> end_;
  std::optional<SessionKeys> keys_;
  std::unique_ptr<RecordCipher> receive_;
  std::unique_ptr<RecordCipher> send_;
  bool done_ = false;
  Exchange::Result result_;

  // Guards signalled_ alone, the one field shared with the waiting thread.
  std::mutex mutex_;
  std::condition_variable signal_;
  bool signalled_ = false;
};

}  // namespace

// Empty both for a run without an error and for an error of another type.
std::optional<HandshakeError> Exchange::Result::handshakeError() const {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const HandshakeError& handshake) {
    return handshake;
  } catch (...) {
    return std::nullopt;
  }
}

std::string Exchange::Result::outcome() const {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const HandshakeError& handshake) {
    return handshake.description();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown error";
  }
}

Exchange::SessionFactory Exchange::realSession() {
  return [](std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue,
            HostServices& host) {
    return Session::make(std::move(transport), std::move(queue), host,
                         Session::Dependencies::system());
  };
}

Exchange::Exchange(HostServices& host, SessionFactory makeSession)
    : host_(host), makeSession_(std::move(makeSession)) {}

Exchange::Result Exchange::run(ClientHandshake handshake, std::optional<std::uint64_t> ping,
                               std::optional<JsonValue> clientInfo) const {
  // Fixed before the set-up, so the time that takes counts too.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDeadline);
  auto sessionQueue = SerialQueue::make("tessaranth.session");
  auto clientQueue = SerialQueue::make("selftest.client");
  // Named ends, not a structured binding: the lambdas below capture them.
  auto ends = MemoryTransport::makePair(sessionQueue, clientQueue);
  auto hostEnd = ends.first;
  auto clientEnd = ends.second;
  auto session = makeSession_(hostEnd, sessionQueue, host_);
  auto client = std::make_shared<ClientSide>(std::move(handshake), ping, std::move(clientInfo));
  client->attach(clientEnd);

  // The transport's owner works on its queue: wire and start the client's end there.
  clientQueue->sync([&] {
    std::weak_ptr<ClientSide> weak = client;
    clientEnd->onClose = [weak](std::optional<LinkError>) {
      if (auto side = weak.lock()) side->finish();
    };
    clientEnd->onFrame = [weak](Bytes frame) {
      if (auto side = weak.lock()) side->frame(frame);
    };
    clientEnd->start();
  });
  session->start();
  clientQueue->async([client, end = clientEnd] { end->send(client->handshake().hello()); });

  // A run that times out returns what had arrived by then.
  client->wait(deadline);

  session->close("selftest");
  clientQueue->sync([&] { clientEnd->close(); });
  // The session's close request has been carried out once this empty block has run.
  sessionQueue->sync([] {});
  Result result;
  // After a timeout, finish() makes the client ignore late frames before the result is copied.
  // Doing this on the client queue keeps it from overlapping with a frame being handled.
  clientQueue->sync([&] {
    client->finish();
    result = client->result();
    clientEnd->onFrame = nullptr;
    clientEnd->onClose = nullptr;
  });
  return result;
}

}  // namespace tessaranth::ViewerSelfTest
