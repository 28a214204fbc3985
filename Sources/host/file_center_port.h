#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_destination.h"
#include "session/file_link.h"

namespace tessaranth {

// The host's file centre as the controller drives it. Every call returns at once; the centre does
// its work on its own queue. The records of every session reach it through FileReceiver: an idle
// centre adopts the link a record comes from, a busy one drops records of other links, except
// those of a transfer of theirs, the live link's offer (the live device comes first) and the
// requests to open a link or set the clipboard, which are answered whoever asks. It hears of
// every established session, live or beside, and of its close, so that a file waiting for a
// device beside the live link reaches it once the centre is free.
class FileCenterPort : public FileReceiver {
 public:
  // `link` became the live link (FileCenter::linked).
  virtual void linked(std::shared_ptr<FileLink> link, std::string name, std::string deviceId) = 0;
  // `link` was established beside the live link, without taking it over
  // (FileCenter::linkedBeside).
  virtual void linkedBeside(std::shared_ptr<FileLink> link, std::string name,
                            std::string deviceId) = 0;
  // `link`, live or beside, went away (FileCenter::unlinked).
  virtual void unlinked(std::shared_ptr<FileLink> link) = 0;
  // The live peer's name changed (FileCenter::renamed).
  virtual void renamed(std::string name) = 0;
  // Queues files for `to` (the live link's device, or no one while nothing is linked); a
  // sentence for the user, or nothing (FileCenter::send).
  virtual std::optional<std::string> send(std::vector<std::filesystem::path> files,
                                          FileDestination to) = 0;
  // The user's cancel of a transfer by its item id (FileCenter::cancel).
  virtual void cancel(std::string itemId) = 0;
  // The callbacks the controller sets at creation; the centre calls them on the main queue:
  // whether the peer takes files, and the peer's clipboard request (text, paste).
  virtual void setOnPhoneTakesFiles(std::function<void(bool)> handler) = 0;
  virtual void setSetClipboard(std::function<void(const std::string&, bool paste)> handler) = 0;
};

}  // namespace tessaranth
