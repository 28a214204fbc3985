#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_bus.h"

namespace tessaranth {

// Shows files to the user in the desktop's file manager: org.freedesktop.FileManager1.ShowItems
// on the session bus selects them; where no file manager answers, the first file's folder is
// opened with xdg-open (an argument vector, no shell; the program runs in its own session and is
// reaped when it ends). Callable from any queue.
class FileRevealer {
 public:
  enum class Outcome { shownInFileManager, folderOpened, failed };
  // Runs on the bus thread or the calling thread.
  using Done = std::function<void(Outcome)>;

  // `sessionBus` may be null (then only the opener is tried); `opener` is the program that opens
  // a folder, looked up in PATH when it has no slash.
  static std::shared_ptr<FileRevealer> open(std::shared_ptr<SystemBus> sessionBus,
                                            std::string opener = "xdg-open");

  virtual ~FileRevealer() = default;
  // `paths` are absolute; nothing happens for an empty list.
  virtual void reveal(const std::vector<std::string>& paths, Done done = nullptr) = 0;
};

}  // namespace tessaranth
