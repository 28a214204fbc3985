#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "services/window_list.h"

namespace tessaranth {

// The icon key of each app process that a window list names, fixed at its first list for the
// life of that process. A process is its pid with its start time: a program that later gets the
// same pid is another process, so it never shows the previous program's icon. Keys are kept in
// the form the messages carry them (printable), which is the form a peer asks for icons by. Like
// the keys themselves, the table only grows. Confined to the windows queue.
class WindowIconKeys {
 public:
  struct Key {
    std::string key;
    bool fresh = false;  // first given now
  };

  // The app's key: its own (the workspace's), else "pid:" and its pid.
  Key of(const WindowList::AppSnap& app);
  std::size_t size() const { return keys_.size(); }

 private:
  std::map<std::pair<std::int32_t, std::uint64_t>, std::string> keys_;
};

}  // namespace tessaranth
