/*
 * Decides which link may carry a sent file. A destination made by nextLink() names no one, so
 * reaches() turns down every link until the file is given a named one.
 */
#include "files/file_destination.h"

#include <algorithm>

namespace tessaranth {

FileDestination FileDestination::device(std::string deviceId, std::string name,
                                        std::weak_ptr<FileLink> link) {
  return {.named = true,
          .deviceId = std::move(deviceId),
          .name = std::move(name),
          .link = std::move(link)};
}

FileDestination FileDestination::nextLink(const std::vector<PairedDevice>& paired) {
  FileDestination to;
  to.nextIsPhone = onlyPhones(paired);
  return to;
}

bool FileDestination::onlyPhones(const std::vector<PairedDevice>& paired) {
  // none_of holds for an empty list, hence the separate check. Two phones and a laptop give false.
  return !paired.empty() && std::none_of(paired.begin(), paired.end(),
                                         [](const PairedDevice& device) { return device.kind; });
}

bool FileDestination::reaches(const std::shared_ptr<FileLink>& current,
                              const std::string& device) const {
  if (!named || !current) return false;
  // A newer link of the same device carries its files too; so does nothing else.
  if (!deviceId.empty()) return device == deviceId;
  // An expired link locks to null, which cannot equal `current`, already known to be non-null
  // here.
  return link.lock() == current;
}

std::string FileDestination::whom() const {
  if (named) return name;
  return nextIsPhone ? "your phone" : "the first device that links";
}

}  // namespace tessaranth
