/*
 * Keeps waiting offers in one vector in order of arrival, found by link and offer id. Links are
 * held weakly, so a kept offer does not keep its link alive, and an entry whose link is gone
 * matches no live link.
 */
#include "files/kept_offers.h"

#include <algorithm>

namespace tessaranth {

bool KeptOffers::keep(const std::shared_ptr<FileLink>& link, const std::string& device,
                      FileOffer offer, MonoTime at) {
  for (auto& each : kept_) {
    if (each.offer.id == offer.id && each.link.lock() == link) {
      // `at` and the position in the vector stay as they were, so repeating an offer does not cost
      // the device its turn.
      each.device = device;
      each.offer = std::move(offer);
      return true;
    }
  }
  const auto mine = std::count_if(kept_.begin(), kept_.end(),
                                  [&](const Kept& each) { return each.link.lock() == link; });
  // Repeats have returned above, so a link with 8 kept offers can still renew one of them; only a
  // ninth id is turned away.
  if (static_cast<std::size_t>(mine) >= kPerLink) return false;
  kept_.push_back({.link = link, .device = device, .offer = std::move(offer), .at = at});
  return true;
}

bool KeptOffers::has(const std::shared_ptr<FileLink>& link, std::uint32_t id) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& each) {
    return each.offer.id == id && each.link.lock() == link;
  });
}

bool KeptOffers::anyBut(const std::shared_ptr<FileLink>& link) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& each) {
    const auto of = each.link.lock();
    return of && of != link;
  });
}

void KeptOffers::drop(const std::shared_ptr<FileLink>& link, std::uint32_t id) {
  std::erase_if(kept_,
                [&](const Kept& each) { return each.offer.id == id && each.link.lock() == link; });
}

void KeptOffers::forget(const std::shared_ptr<FileLink>& link) {
  std::erase_if(kept_, [&](const Kept& each) {
    const auto held = each.link.lock();
    return !held || held == link;
  });
}

std::optional<MonoTime> KeptOffers::oldest(const std::shared_ptr<FileLink>& link,
                                           const Answerable& answerable) const {
  std::optional<MonoTime> found;
  for (const auto& each : kept_) {
    if (each.link.lock() != link || !answerable(each)) continue;
    if (!found || each.at < *found) found = each.at;
  }
  return found;
}

std::optional<KeptOffers::Kept> KeptOffers::takeFirst(const std::shared_ptr<FileLink>& link,
                                                      const Answerable& answerable) {
  // Takes the first match in kept order without comparing `at`; this agrees with `oldest` as long
  // as callers pass times that do not run backwards.
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& each) {
    return each.link.lock() == link && answerable(each);
  });
  if (found == kept_.end()) return std::nullopt;
  Kept taken = std::move(*found);
  kept_.erase(found);
  return taken;
}

std::size_t KeptOffers::heldBytes() const {
  // Spare slots count as well. Texts short enough to sit inside their string object are counted
  // twice, so the sum can run slightly high.
  std::size_t bytes = kept_.capacity() * sizeof(Kept);
  for (const auto& each : kept_) {
    bytes += each.device.capacity() + each.offer.name.capacity() + each.offer.mime.capacity();
  }
  return bytes;
}

}  // namespace tessaranth
