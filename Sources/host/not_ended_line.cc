/*
 * Builds the quit message from the given names, joined as prose: "A", "A and B", "A, B and C".
 */
#include "host/not_ended_line.h"

namespace tessaranth {

std::string notEndedInTime(const std::vector<std::string>& parts) {
  std::string named;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last name gets " and ": with three parts, index 1 adds ", " and index 2 adds " and
    // ".
    if (i > 0) named += i + 1 == parts.size() ? " and " : ", ";
    named += parts[i];
  }
  return "host: " + named + " did not end in time; quitting without " +
         (parts.size() == 1 ? "it" : "them");
}

}  // namespace tessaranth
