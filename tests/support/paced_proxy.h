#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_tcp.h"

namespace tessaranth::test {

// A TCP proxy on 127.0.0.1 for a slow network: each connection it accepts is joined to a new one
// to `target`, passing at most `rate` bytes a second each way on the connections it paces (all,
// or those whose first request line holds `paceOnly`; the others pass at once). Its own sockets
// keep small buffers (kBuffer), so that what waits waits in the ends' sockets, as on a slow link,
// and may carry segments of an Ethernet path's size instead of loopback's 64 KiB ones.
// freeze() passes nothing on any connection, new ones included, until thaw(). Runs on a thread of
// its own; its methods are called from the test's thread.
class PacedProxy {
 public:
  static constexpr int kBuffer = 32 * 1024;
  // The segment of a path with a 1500-byte MTU and TCP timestamps.
  static constexpr int kEthernetSegment = 1448;

  struct Options {
    // Bytes a second from the connecting end to the target.
    double up = 0;
    // Bytes a second back; 0: as `up`.
    double down = 0;
    // Only connections whose first request line holds it are paced; empty: all.
    std::string paceOnly;
    // The largest segment both of the proxy's sockets take and send (TCP_MAXSEG); 0: loopback's.
    int segment = 0;
  };

  PacedProxy(std::uint16_t target, double rate, std::string paceOnly = {})
      : PacedProxy(target,
                   Options{.up = rate, .down = 0, .paceOnly = std::move(paceOnly), .segment = 0}) {}
  PacedProxy(std::uint16_t target, Options options);
  ~PacedProxy();
  PacedProxy(const PacedProxy&) = delete;
  PacedProxy& operator=(const PacedProxy&) = delete;

  std::uint16_t port() const { return port_; }
  void freeze() { frozen_ = true; }
  void thaw() { frozen_ = false; }
  // Connections joined, and of them those paced.
  int joined() const { return joined_; }
  int paced() const { return paced_; }

 private:
  struct Pair;
  void run();

  const std::uint16_t target_;
  const Options options_;
  std::uint16_t port_ = 0;
  UniqueFd listener_;
  std::vector<std::unique_ptr<Pair>> pairs_;  // on the proxy's thread
  std::atomic<bool> stop_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<int> joined_{0};
  std::atomic<int> paced_{0};
  std::thread thread_;
};

}  // namespace tessaranth::test
