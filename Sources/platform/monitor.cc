/*
 * Picks a monitor by id, else the first primary one, else the first in the list; the result points
 * into the caller's vector and is null only when that is empty.
 */
#include "platform/monitor.h"

namespace tessaranth {

const Monitor* mainMonitor(const std::vector<Monitor>& monitors) {
  for (const auto& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

const Monitor* monitorOrMain(const std::vector<Monitor>& monitors, DisplayId id) {
  for (const auto& monitor : monitors) {
    if (monitor.id == id) return &monitor;
  }
  return mainMonitor(monitors);
}

}  // namespace tessaranth
