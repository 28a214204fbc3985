#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tessaranth {

class FrameTransport;

// Records whose arrival a sender waits to learn (a clipboard that goes again on the peer's next
// link unless it got through): each is through once the transport's acknowledged count reaches
// its end, known once its last byte is handed to the transport. The host's session and the
// viewer's link keep one each. Confined to the link's queue.
class WatchedRecords {
 public:
  using Settled = std::function<void(bool reached)>;
  // Bytes of the oldest record still watched that the peer has acknowledged, and its size.
  struct Progress {
    std::uint64_t done = 0;
    std::uint64_t size = 0;
  };

  // Where what `transport` holds now ends on the acknowledged count's scale: what the network
  // took and what the transport has still to hand it. The socket's unacknowledged count is no
  // part of it: a write under way has handed the kernel bytes that the transport counts as
  // unsent until the write completes, and they would count twice.
  static std::uint64_t endNow(const FrameTransport& transport);

  // Watches a record about to be sent (it may be handed over, or dropped, from inside the send);
  // `begins` and `size` place it on the acknowledged count, for progress(). Its serial.
  std::uint64_t watch(Settled settled, std::uint64_t begins = 0, std::uint64_t size = 0);
  // The record was handed to `transport`, its last byte the last thing the transport holds; or,
  // without a transport, it was not sent and is settled as not reached.
  void handed(std::uint64_t serial, const FrameTransport* transport);
  // Settles those whose end `acknowledged` reaches (none without a reading); with `dropping`,
  // every other one as not reached. A settled callback may watch again meanwhile.
  void settle(std::optional<std::uint64_t> acknowledged, bool dropping);

  bool empty() const { return records_.empty(); }
  // Of the oldest record still watched, at `acknowledged`; nothing when none is.
  std::optional<Progress> progress(std::uint64_t acknowledged) const;

 private:
  struct Record {
    std::optional<std::uint64_t> end;
    Settled settled;
    std::uint64_t serial = 0;
    std::uint64_t begins = 0;
    std::uint64_t size = 0;
  };
  std::vector<Record> records_;
  std::uint64_t serial_ = 0;
};

}  // namespace tessaranth
