#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback_tcp.h"

namespace tessaranth::test {

// A TCP proxy on 127.0.0.1 in front of a local port, for tests that break a live link: each
// connection it accepts is joined to a new connection to the target, and bytes pass both ways
// unchanged. cut() closes both sides of every joined connection and stops listening, so new
// connections are refused; reopen() listens again on the same port; drop() closes the joined
// connections only; stall() stops passing bytes on the joined connections but keeps them open (to
// both ends a peer whose packets are all dropped). Runs on a thread of its own;
// its methods are called from the test's thread.
class CutProxy {
 public:
  explicit CutProxy(std::uint16_t target);
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  std::uint16_t port() const { return port_; }

  // Closes every joined connection (both sides) and refuses new ones; returns once done.
  void cut();
  // Accepts connections again, on the same port.
  void reopen();
  // Closes every joined connection (both sides) but goes on accepting: a break that the next
  // connection repairs at once.
  void drop();
  // Passes no more bytes either way on the connections joined so far, which stay open; later
  // connections pass as usual.
  void stall();

  // Connections joined so far, and joined connections open now.
  int joined() const;
  int open() const;

 private:
  struct Pair {
    UniqueFd client;
    UniqueFd target;
    bool stalled = false;
  };

  void run();
  void listen();
  void acceptOne();
  // Copies what `from` has to `to`; false when the pair is over.
  static bool pass(int from, int to);
  // Runs `command` on the proxy's thread and waits for it.
  void command(int code);

  const std::uint16_t target_;
  std::uint16_t port_ = 0;
  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd: a command is waiting
  std::vector<Pair> pairs_;

  mutable std::mutex mutex_;
  int pending_ = 0;  // the command waiting, 0 for none
  int done_ = 0;     // commands completed
  int joined_ = 0;
  int open_ = 0;
  std::thread thread_;
};

}  // namespace tessaranth::test
