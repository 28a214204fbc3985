#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/executor.h"
#include "base/published.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "wire/framed_connection.h"
#include "wire/paced_log.h"

namespace tessaranth {

// The host's TCP listener: one dual-stack socket (IPv6 and IPv4) on the host's port, whose
// accepted connections become unstarted framed transports, each on its own new queue
// "tessaranth.session" (on a link thread) and with the link's socket options (no-delay, keep-alive
// 5/2/3). It keeps itself up: a socket that cannot be bound or put to listen is tried again every 3
// s ("Can't listen on port …"), and a listener that fails later (any accept error but one aborted
// connection) is dropped and restarted after 2 s ("Network listener failed: …"), so an error
// never turns into a busy loop. At most 8 sessions: a connection that arrives while the owner
// counts 8 or more is closed at once, with nothing sent and nothing logged. And no one source
// takes them all: a stranger that reopens its connections as fast as the handshake deadline
// closes them would otherwise keep every paired device out. A connection from a source (see
// connectionSource()) that already holds half the sessions in unfinished handshakes is closed at
// once too, with a paced log line; links that finished their handshake count only towards the 8.
// So the other half stays open to every other source, whatever one source does.
//
// Socket waits run on the queue "tessaranth.listener"; everything else, the callbacks and the
// published values included, runs on the main queue. Retries are timers of the main queue, so
// they follow its clock.
//
// Controller calls it stands for: start() is `startListener()` (the ready and failed states of
// `listenerState(_:)` are applied inside), cancel() is `shutdown()`'s cancelling of the listener,
// the onConnection callback is the adoption step of `accept(_:)`, port() is what the pairing link
// and the advertisement carry in place of `HostController.port` (the port actually bound).
class NetworkListener : public std::enable_shared_from_this<NetworkListener> {
 public:
  static constexpr std::size_t kMaxSessions = 8;
  static constexpr std::size_t kMaxHandshakesPerSource = kMaxSessions / 2;
  static constexpr Duration kBindRetry = std::chrono::seconds(3);
  static constexpr Duration kFailureRetry = std::chrono::seconds(2);

  // `source` is the connection's connectionSource().
  using ConnectionHandler =
      std::function<void(std::shared_ptr<FramedConnection> transport,
                         std::shared_ptr<SerialQueue> queue, const std::string& source)>;

  struct Outputs {
    Published<bool>& listening;
    Published<std::optional<std::string>>& lastError;
  };
  struct Dependencies {
    std::uint16_t port = 0;  // HostPort::current() in the application; 0 for an ephemeral one
    // How many sessions the owner holds now, established or not.
    std::function<std::size_t()> sessionCount;
    // How many of those, adopted from `source`, have not finished their handshake; empty: none.
    std::function<std::size_t(const std::string& source)> handshakesFrom;
    // A new connection to adopt; the owner starts it.
    ConnectionHandler onConnection;
    // The listener became ready on this port (the advertisement follows it).
    std::function<void(std::uint16_t port)> onReady;
    // The clock of the session queues it makes.
    std::shared_ptr<Clock> sessionClock = Clock::system();
  };

  // `main` runs every callback and outlives the listener; `outputs` outlive it too.
  static std::shared_ptr<NetworkListener> make(Executor& main, Outputs outputs,
                                               Dependencies dependencies);
  ~NetworkListener();
  NetworkListener(const NetworkListener&) = delete;
  NetworkListener& operator=(const NetworkListener&) = delete;

  // Opens, binds and listens (a socket held before is closed first); on failure schedules the
  // next attempt. Main queue.
  void start();
  // Closes the socket and stops retrying; `listening` becomes false. Accepted connections are
  // not touched. Main queue.
  void cancel();
  // The port bound by the last successful start; the configured port before that.
  std::uint16_t port() const;

  // The sentences for `lastError`.
  static std::string cannotListen(std::uint16_t port, const std::string& reason);
  static std::string failed(const std::string& reason);

  struct Token {
   private:
    Token() = default;
    friend class NetworkListener;
  };
  NetworkListener(Token, Executor& main, Outputs outputs, Dependencies dependencies);

 private:
  struct Socket;
  struct Accepted;
  void closeSocket();
  void armAccept(std::shared_ptr<Socket> socket);
  void accepted(std::shared_ptr<Accepted> connection);
  void acceptFailed(std::uint64_t generation, const std::string& reason);
  void retryAfter(Duration delay);
  // Closes a connection from a source that holds its share of unfinished handshakes.
  void refuse(std::shared_ptr<Accepted> connection, std::size_t unfinished);

  Executor& main_;
  Outputs outputs_;
  Dependencies dependencies_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<Socket> socket_;
  std::uint64_t generation_ = 0;
  std::uint16_t boundPort_ = 0;
  ScopedTimer retry_;
  // The refusals' log line, paced: the stranger decides how often it comes.
  PacedLog refusals_{main_, 1};
};

}  // namespace tessaranth
