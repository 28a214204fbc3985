#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/file_link.h"
#include "wire/paired_device.h"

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
  // Sent while nothing was linked: the window promised the phone, every paired device being one.
  bool nextIsPhone = false;

  static FileDestination device(std::string deviceId, std::string name,
                                std::weak_ptr<FileLink> link);
  // For the first device that links, among `paired` (the list the window reads).
  static FileDestination nextLink(const std::vector<PairedDevice>& paired = {});
  // Whether the first device to link is surely a phone: something is paired and every paired
  // device is a phone (it has no kind). Any kind at all is a computer's, so that a promise of
  // the phone stays on the safe side. The window's words follow this too.
  static bool onlyPhones(const std::vector<PairedDevice>& paired);

  // Whether `current`, a link of the device `device` (empty when unknown), may carry the file.
  bool reaches(const std::shared_ptr<FileLink>& current, const std::string& device) const;
  // Whom the file is for, as log lines say it: the device's name, "your phone" or "the first
  // device that links".
  std::string whom() const;
};

}  // namespace tessaranth
