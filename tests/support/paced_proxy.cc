/*
 * Passes bytes between clients of a loopback port and the target's port at a limited rate. One
 * thread works in rounds some 2 ms apart: it accepts what is waiting, opens a target connection
 * for each client, then moves bytes both ways as far as each way's budget allows. Time adds to a
 * budget and received bytes spend it; what is not yet received stays in the sender's socket and so
 * slows the sender. The port is known before the thread starts, and the destructor joins the
 * thread before the members go.
 */
#include "support/paced_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace tessaranth::test {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

void smallBuffers(int fd) {
  const int size = PacedProxy::kBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Before listen or connect: the segment is agreed in the handshake.
void segmentSize(int fd, int segment) {
  if (segment > 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0)
    throw std::runtime_error("proxy: cannot set the segment size");
}

UniqueFd connectTarget(std::uint16_t port, int segment) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("proxy: no socket");
  smallBuffers(fd.get());
  segmentSize(fd.get(), segment);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("proxy: cannot reach the target");
  return fd;
}

// What waits to go one way, and how much the pace lets through.
struct Way {
  std::vector<std::uint8_t> pending;
  std::size_t offset = 0;
  // In bytes, with fractions: at 100 bytes a second a 2 ms round earns 0.2, so a byte may pass
  // about every fifth round.
  double budget = 0;
};

}  // namespace

struct PacedProxy::Pair {
  UniqueFd client;
  UniqueFd target;
  bool sniffed = false;  // its first request line read (or none needed)
  bool paced = true;
  // 0 is client to target, 1 is back, as in run()'s `ends`.
  Way ways[2];
  bool over = false;
};

PacedProxy::PacedProxy(std::uint16_t target, Options options)
    : target_(target), options_(std::move(options)) {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  smallBuffers(listener_.get());
  segmentSize(listener_.get(), options_.segment);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0: the system picks a free port, and getsockname() reads it back for port().
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_.get(), 8) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

PacedProxy::~PacedProxy() {
  stop_ = true;
  thread_.join();
}

void PacedProxy::run() {
  auto last = Steady::now();
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (!stop_) {
    std::this_thread::sleep_for(2ms);  // the pace itself
    const auto now = Steady::now();
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    // Comes before the frozen_ check, so a connection made during a freeze is still joined and
    // counted.
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      auto pair = std::make_unique<Pair>();
      pair->client = UniqueFd(fd);
      pair->target = connectTarget(target_, options_.segment);
      pair->sniffed = options_.paceOnly.empty();
      if (pair->sniffed) ++paced_;
      pairs_.push_back(std::move(pair));
      ++joined_;
    }
    // `last` has already moved on, so frozen time earns no budget and thaw() brings no burst from
    // it.
    if (frozen_) continue;
    for (auto& pair : pairs_) {
      if (!pair->sniffed) {
        char peek[512];
        // Peeked bytes stay in the socket, and the forwarding below reads them again; until the
        // line is judged, nothing passes either way.
        const ssize_t got = ::recv(pair->client.get(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) {
          pair->over = true;
          continue;
        }
        if (got < 0) continue;
        const std::string head(peek, static_cast<std::size_t>(got));
        // Without a line end the decision waits, up to a full peek of 512 bytes, which is then
        // judged as it stands.
        if (head.find("\r\n") == std::string::npos && got < 512) continue;
        pair->sniffed = true;
        pair->paced =
            head.substr(0, head.find("\r\n")).find(options_.paceOnly) != std::string::npos;
        if (pair->paced) ++paced_;
      }
      const int ends[2][2] = {{pair->client.get(), pair->target.get()},
                              {pair->target.get(), pair->client.get()}};
      for (int w = 0; w < 2 && !pair->over; ++w) {
        Way& way = pair->ways[w];
        const double rate = w == 1 && options_.down > 0 ? options_.down : options_.up;
        // At most a tenth of a second's worth at once, as a slow link passes bytes.
        const double most = std::clamp(rate / 10, 1.0 * kEthernetSegment, 16'384.0);
        // `most` at 100,000 bytes a second is 10,000; 5,000 gives 500, raised to 1448, and
        // 1,000,000 gives 100,000, cut to 16,384. Unpaced ways get 1e9 each round, leaving the
        // buffer as their limit.
        way.budget = pair->paced ? std::min(way.budget + elapsed * rate, most) : 1e9;
        // Receiving waits until the last batch is fully sent, so a way holds one batch at most.
        if (way.offset == way.pending.size()) {
          way.pending.clear();
          way.offset = 0;
          const auto want =
              std::min<std::size_t>(static_cast<std::size_t>(way.budget), buffer.size());
          // A recv() of zero bytes returns 0, which would read as the end of the stream.
          if (want == 0) continue;
          const ssize_t got = ::recv(ends[w][0], buffer.data(), want, MSG_DONTWAIT);
          if (got == 0) {
            pair->over = true;
            break;
          }
          if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) pair->over = true;
            continue;
          }
          way.budget -= static_cast<double>(got);
          way.pending.assign(buffer.begin(), buffer.begin() + got);
        }
        while (way.offset < way.pending.size()) {
          // With MSG_NOSIGNAL a closed receiver gives an error here, not a SIGPIPE that ends the
          // test process.
          const ssize_t n = ::send(ends[w][1], way.pending.data() + way.offset,
                                   way.pending.size() - way.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) pair->over = true;
            break;
          }
          way.offset += static_cast<std::size_t>(n);
        }
      }
    }
    std::erase_if(pairs_, [](const auto& pair) { return pair->over; });
  }
}

}  // namespace tessaranth::test
