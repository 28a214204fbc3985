#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "files/file_msg.h"
#include "session/file_link.h"

namespace tessaranth {

// The offers devices made while the file centre was busy with another device, or while every
// place for arriving files was taken, kept to be answered on their turn once a place is free (a
// full centre refuses no offer: a refusal is final for its sender). An offer is kept as the
// centre reads it (its id, size, name of at most
// 64 KiB, MIME type of at most 255 bytes), never as the record, which may be as large as a frame:
// what waiting offers cost is bounded by kPerLink small values per link. On the centre's queue.
class KeptOffers {
 public:
  // Offers one link may have kept; more are dropped (the sender repeats an unanswered offer).
  static constexpr std::size_t kPerLink = 8;

  struct Kept {
    std::weak_ptr<FileLink> link;
    std::string device;  // the sending device's id, as its record came
    FileOffer offer;
    MonoTime at;  // when the device first made it: its work came then
  };
  // Whether a kept offer can be answered now (the centre has room to take it).
  using Answerable = std::function<bool(const Kept&)>;

  // Keeps `offer` of `link`. A repeat of a kept offer (same link, same id) takes its place and
  // keeps its time. False when it was dropped: the link already has kPerLink others.
  bool keep(const std::shared_ptr<FileLink>& link, const std::string& device, FileOffer offer,
            MonoTime at);
  // Whether `link` has kept the offer `id`.
  bool has(const std::shared_ptr<FileLink>& link, std::uint32_t id) const;
  // Whether a link other than `link` has kept an offer (a link that is gone counts not).
  bool anyBut(const std::shared_ptr<FileLink>& link) const;
  // Drops the offer `id` of `link` (it is answered as it came again).
  void drop(const std::shared_ptr<FileLink>& link, std::uint32_t id);
  // Drops every offer of `link`, and those of links that are gone.
  void forget(const std::shared_ptr<FileLink>& link);
  // When the oldest offer of `link` that can be answered now came; none when it has none.
  std::optional<MonoTime> oldest(const std::shared_ptr<FileLink>& link,
                                 const Answerable& answerable) const;
  // Takes out the oldest offer of `link` that can be answered now.
  std::optional<Kept> takeFirst(const std::shared_ptr<FileLink>& link,
                                const Answerable& answerable);
  std::size_t size() const { return kept_.size(); }
  // The bytes the kept offers hold, their texts included.
  std::size_t heldBytes() const;

 private:
  std::vector<Kept> kept_;  // in the order they came
};

}  // namespace tessaranth
