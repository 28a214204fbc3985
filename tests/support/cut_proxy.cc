/*
 * Forwards TCP bytes between accepted clients and a target port from one poll loop, and breaks
 * those connections on command. The caller's thread leaves a code in pending_ and wakes the loop
 * through an eventfd; the loop carries it out, increments done_, and the waiting caller returns.
 * pairs_ is touched by the proxy's thread alone, so it needs no lock, while mutex_ guards the
 * counters and the pending code that both threads use.
 */
#include "support/cut_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace tessaranth::test {

namespace {

constexpr int kCut = 1;
constexpr int kReopen = 2;
constexpr int kStop = 3;
constexpr int kDrop = 4;
constexpr int kStall = 5;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Turns off Nagle's algorithm, so a small forwarded write is not held back while earlier data
// awaits its acknowledgement.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

CutProxy::CutProxy(std::uint16_t target) : target_(target) {
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throw std::runtime_error("cut proxy: no eventfd");
  // Listening starts before the thread does, so port() is already known when the constructor
  // returns, and a failure throws while there is no thread to join.
  listen();
  thread_ = std::thread([this] { run(); });
}

CutProxy::~CutProxy() {
  command(kStop);
  thread_.join();
}

void CutProxy::listen() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Connections closed a moment ago can linger in TIME_WAIT on this port; without SO_REUSEADDR the
  // bind of a reopen could be refused because of them.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const auto address = loopback(port_);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    throw std::runtime_error("cut proxy: cannot listen: " + std::to_string(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  // The first call binds port 0 and the kernel picks a free port. Storing it here makes a later
  // listen() bind that same number again, so clients keep their address.
  port_ = ntohs(bound.sin_port);
  listener_ = std::move(fd);
}

void CutProxy::cut() { command(kCut); }
void CutProxy::reopen() { command(kReopen); }
void CutProxy::drop() { command(kDrop); }
void CutProxy::stall() { command(kStall); }

int CutProxy::joined() const {
  std::lock_guard lock(mutex_);
  return joined_;
}

int CutProxy::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void CutProxy::command(int code) {
  int target;
  {
    std::lock_guard lock(mutex_);
    pending_ = code;
    // Read under the same lock that posts the code: with 4 commands done, this caller waits until
    // done_ reaches 5.
    target = done_ + 1;
  }
  const std::uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) return;
  // The loop returns on kStop without incrementing done_, so waiting here would never end; the
  // destructor's join() does the waiting.
  if (code == kStop) return;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (done_ >= target) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CutProxy::acceptOne() {
  UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return;
  UniqueFd target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = loopback(target_);
  if (::connect(target.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;  // the target refuses: so does the proxy, by closing the client
  }
  noDelay(client.get());
  noDelay(target.get());
  pairs_.push_back(Pair{std::move(client), std::move(target)});
  std::lock_guard lock(mutex_);
  ++joined_;
  open_ = static_cast<int>(pairs_.size());
}

bool CutProxy::pass(int from, int to) {
  char buffer[65536];
  const ssize_t n = ::read(from, buffer, sizeof buffer);
  // Zero is the end of the stream and a negative result an error. Either ends the whole pair, the
  // other direction included.
  if (n <= 0) return false;
  // A write may take fewer bytes than offered, so the rest is sent from where it stopped: of 1000
  // bytes with 600 taken, the next write starts at offset 600.
  for (ssize_t written = 0; written < n;) {
    const ssize_t w = ::write(to, buffer + written, static_cast<std::size_t>(n - written));
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    written += w;
  }
  return true;
}

void CutProxy::run() {
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_.get(), POLLIN, 0});
    // poll() skips a negative descriptor and leaves its revents 0, so a closed listener or a
    // stalled pair keeps its slot and the index arithmetic below holds.
    fds.push_back({listener_ ? listener_.get() : -1, POLLIN, 0});
    for (const auto& pair : pairs_) {
      // A stalled pair is not polled: what either end sends waits in the sockets.
      fds.push_back({pair.stalled ? -1 : pair.client.get(), POLLIN, 0});
      fds.push_back({pair.stalled ? -1 : pair.target.get(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      std::uint64_t count = 0;
      if (::read(wake_.get(), &count, sizeof count) < 0) count = 0;
      int code;
      {
        std::lock_guard lock(mutex_);
        code = std::exchange(pending_, 0);
      }
      if (code == kStop) return;
      if (code == kCut) {
        pairs_.clear();
        listener_.reset();
      } else if (code == kReopen && !listener_) {
        listen();
      } else if (code == kDrop) {
        pairs_.clear();
      } else if (code == kStall) {
        for (auto& pair : pairs_) pair.stalled = true;
      }
      std::lock_guard lock(mutex_);
      open_ = static_cast<int>(pairs_.size());
      ++done_;
      // The command may have emptied pairs_, so this round's results no longer match it. Nothing
      // is lost, as poll() reports unread data again next round.
      continue;
    }
    // Taken before acceptOne() appends to pairs_. With 3 pairs polled, fds has 8 entries and the
    // last pair sits at 6 and 7; a fourth pair would have none.
    const std::size_t polled = pairs_.size();
    if (fds[1].revents & POLLIN) acceptOne();
    std::vector<Pair> kept;
    for (std::size_t i = 0; i < polled; ++i) {
      const auto& client = fds[2 + 2 * i];
      const auto& target = fds[3 + 2 * i];
      bool alive = true;
      // Tests for any event, not just POLLIN, so a hang-up or an error also reaches pass(), whose
      // read then reports the end.
      if (client.revents) alive = pass(pairs_[i].client.get(), pairs_[i].target.get());
      if (alive && target.revents) alive = pass(pairs_[i].target.get(), pairs_[i].client.get());
      if (alive) kept.push_back(std::move(pairs_[i]));
    }
    // A pair accepted during this round is not in fds yet.
    for (std::size_t i = polled; i < pairs_.size(); ++i) {
      kept.push_back(std::move(pairs_[i]));
    }
    pairs_ = std::move(kept);
    std::lock_guard lock(mutex_);
    open_ = static_cast<int>(pairs_.size());
  }
}

}  // namespace tessaranth::test
