#pragma once

#include <memory>
#include <string>

#include "session/file_link.h"

namespace tessaranth {

// Whom a file that the person sends from the host is for: the device whose link the window named
// at that moment (the live link's). Such a file is offered only on a link of that device, never
// on the link of another device that happens to hold the file centre, and waits while that
// device is not linked. Sent while nothing was linked, a file names no one yet and goes to the
// device of the next live link, as the window promised ("when it links").
struct FileDestination {
  bool named = false;
  std::string deviceId;          // the paired device's id; empty when its link had none
  std::string name;              // as the window showed it: the transfer list and log lines say it
  std::weak_ptr<FileLink> link;  // the live link then: the only match when there is no device id

  static FileDestination device(std::string deviceId, std::string name,
                                std::weak_ptr<FileLink> link);
  static FileDestination nextLink() { return {}; }

  // Whether `current`, a link of the device `device` (empty when unknown), may carry the file.
  bool reaches(const std::shared_ptr<FileLink>& current, const std::string& device) const;
};

}  // namespace tessaranth
