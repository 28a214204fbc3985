/*
 * Renders a path as comparable text such as "satisfied|eth0,wlan0", or "unsatisfied|" without
 * interfaces; names keep their stored order, so equality depends on the list being sorted.
 */
#include "platform/network_path_monitor.h"

namespace tessaranth {

const char* NetworkPath::statusName(Status status) {
  return status == Status::satisfied ? "satisfied" : "unsatisfied";
}

std::string NetworkPath::signature() const {
  std::string text = std::string(statusName(status)) + "|";
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    if (i > 0) text += ",";
    text += interfaces[i];
  }
  return text;
}

}  // namespace tessaranth
