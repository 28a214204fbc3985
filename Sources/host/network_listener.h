#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/published.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "host/source_penalties.h"
#include "host/start_limit.h"
#include "platform/ipv6_prefix.h"
#include "wire/framed_connection.h"
#include "wire/paced_log.h"

namespace tessaranth {

// The host's TCP listener: one dual-stack socket (IPv6 and IPv4) on the host's port, whose
// accepted connections become unstarted framed transports, each on its own new queue
// "tessaranth.session" (on a link thread) and with the link's socket options (no-delay, keep-alive
// 5/2/3). It keeps itself up: a socket that cannot be bound or put to listen is tried again every 3
// s ("Can't listen on port …"), and a listener that fails later (any accept error but one aborted
// connection) is dropped and restarted after 2 s ("Network listener failed: …"), so an error
// never turns into a busy loop.
//
// At most 8 sessions, and no stranger keeps a paired device out of them (StartLimit): a source
// (see connectionSource()) holds at most half of them in unfinished handshakes, and when all are
// taken an unfinished handshake of the source with the most strikes, then the most handshakes,
// gives way to a connection from a source with fewer strikes, or as many and fewer handshakes
// (none, or fewer by two or more). Each handshake of a source that ends without finishing (given
// way here, or past its deadline, failed or dropped as the owner reports with handshakeFailed())
// is a strike against it (SourcePenalties); from its second strike a source waits, and its
// connections are closed on arrival, before any session or key pair is made. A refused
// connection is closed at once with nothing sent, with a paced log line when its source waits or
// holds unfinished handshakes (nothing is logged when finished sessions alone fill the slots); a
// handshake that gives way is named in a paced line too, only once it is closed, and its session
// says nothing of its own. Links that finished their handshake count only towards the 8 and
// never give way.
//
// Every transport it makes shares one ReadBudget: the large records of all the direct links
// together are held within it, whatever each peer sends.
//
// Whether an IPv6 peer is on one of the host's links depends on the interfaces' prefixes, read
// when a connection arrives and the last reading is older than kPrefixRefresh: an interface
// listing is a netlink dump, too dear for every connection of a flood.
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
  static constexpr std::size_t kMaxSessions = StartLimit::kMaxSessions;
  static constexpr std::size_t kMaxHandshakesPerSource = StartLimit::kMaxPerSource;
  static constexpr Duration kBindRetry = std::chrono::seconds(3);
  static constexpr Duration kFailureRetry = std::chrono::seconds(2);
  // How long closing the socket waits for the listener's queue at most.
  static constexpr Duration kCloseWait = std::chrono::seconds(1);
  // How long a reading of the interfaces' prefixes serves (as long as the published addresses).
  static constexpr Duration kPrefixRefresh = std::chrono::seconds(30);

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
    // Those of them adopted from this listener whose handshake has not finished, oldest first;
    // empty: none.
    std::function<std::vector<StartLimit::Handshake>()> handshakes;
    // Closes one of those to make room for a new connection, with nothing sent, without waiting
    // for the session's queue; true only when it was claimed by this call, and from then on it is
    // neither listed nor counted and never finishes its handshake. `closed` runs on the main
    // queue once its close has really happened. False when its handshake finished meanwhile, it
    // closed by itself or it is gone: a finished session is never closed for room.
    std::function<bool(const std::string& id, std::function<void()> closed)> giveWay;
    // A new connection to adopt; the owner starts it.
    ConnectionHandler onConnection;
    // The listener became ready on this port (the advertisement follows it).
    std::function<void(std::uint16_t port)> onReady;
    // The clock of the session queues it makes.
    std::shared_ptr<Clock> sessionClock = Clock::system();
    // The IPv6 prefixes of this host's interfaces: a peer inside one is on the host's link.
    std::function<std::vector<Ipv6Prefix>()> onLinkPrefixes = &Ipv6Prefix::ofInterfaces;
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
  // A connection it handed over, from `source`, ended in its handshake (past the deadline,
  // failed, closed by the peer): a strike against the source. Main queue.
  void handshakeFailed(const std::string& source);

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
  // Whether a connection from `source` gets a session; when the sessions are all taken, an
  // unfinished handshake may give way to it first.
  bool admit(const std::string& source);
  // The prefixes of the host's links, read again once the last reading is kPrefixRefresh old.
  const std::vector<Ipv6Prefix>& onLinkPrefixes();

  Executor& main_;
  Outputs outputs_;
  Dependencies dependencies_;
  std::shared_ptr<SerialQueue> queue_;
  const std::shared_ptr<ReadBudget> readBudget_ = ReadBudget::make();
  std::shared_ptr<Socket> socket_;
  std::uint64_t generation_ = 0;
  std::uint16_t boundPort_ = 0;
  ScopedTimer retry_;
  std::vector<Ipv6Prefix> prefixes_;
  std::optional<MonoTime> prefixesRead_;
  SourcePenalties penalties_;
  // The refusals', the give-ways' and the waiting sources' log lines, paced: the stranger decides
  // how often they come.
  PacedLog refusals_{main_, 3};
};

}  // namespace tessaranth
