#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "wire/framed_connection.h"
#include "wire/link_error.h"

namespace tessaranth {

// One TCP connection attempt to a host's direct address, the first step of a viewer's direct
// route. A name is resolved by asio's resolver (getaddrinfo runs on the resolver's own thread, so
// the queue never blocks) and its addresses are tried in turn; the whole attempt, resolution
// included, is bounded at 3 s on the queue's clock. The connected socket gets the link's options
// (no-delay, keep-alive 5/2/3) and the interactive-video marking, and is handed over as an
// unstarted FramedConnection.
//
// Runs on the queue it is given: every completion, the bound and the report. dial() and cancel()
// are called there too. A cancelled attempt closes its half-open socket and reports nothing.
class TcpDialer : public std::enable_shared_from_this<TcpDialer> {
 public:
  static constexpr Duration kConnectTimeout = std::chrono::seconds(3);

  // Where to connect: a name or an IP literal (without brackets), the port, and for an IPv6
  // link-local address the interface it lives on (a name such as "eth0"; empty for none).
  struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string scope;
  };

  struct Connected {
    std::shared_ptr<FramedConnection> transport;  // unstarted
    // The address that answered, in its numeric form ("192.168.1.20", "fe80::1%eth0"), and its
    // port; nothing when the socket cannot tell.
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
  };
  using Result = std::variant<Connected, NetworkError>;
  using Done = std::function<void(Result)>;

  // Starts the attempt; `done` runs once on `queue`, unless cancel() comes first.
  static std::shared_ptr<TcpDialer> dial(Target target, std::shared_ptr<SerialQueue> queue,
                                         Done done);
  ~TcpDialer();
  TcpDialer(const TcpDialer&) = delete;
  TcpDialer& operator=(const TcpDialer&) = delete;

  // Stops the attempt: the socket is closed and `done` is never called.
  void cancel();

  struct Token {};
  TcpDialer(Token, Target target, std::shared_ptr<SerialQueue> queue, Done done);

 private:
  struct Io;
  void begin();
  void connected();
  void finish(Result result);

  Target target_;
  std::shared_ptr<SerialQueue> queue_;
  Done done_;
  std::unique_ptr<Io> io_;
  ScopedTimer bound_;
  bool finished_ = false;
};

}  // namespace tessaranth
