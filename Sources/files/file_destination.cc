#include "files/file_destination.h"

namespace tessaranth {

FileDestination FileDestination::device(std::string deviceId, std::string name,
                                        std::weak_ptr<FileLink> link) {
  return {.named = true,
          .deviceId = std::move(deviceId),
          .name = std::move(name),
          .link = std::move(link)};
}

bool FileDestination::reaches(const std::shared_ptr<FileLink>& current,
                              const std::string& device) const {
  if (!named || !current) return false;
  // A newer link of the same device carries its files too; so does nothing else.
  if (!deviceId.empty()) return device == deviceId;
  return link.lock() == current;
}

}  // namespace tessaranth
