#include "files/turn_scheduler.h"

namespace tessaranth {

void TurnScheduler::begin(MonoTime now) {
  began_ = now;
  stepped_ = false;
}

void TurnScheduler::workBegins(MonoTime now, bool othersWait) {
  // Nobody waits behind a slice that runs afresh; once someone does, the slice is not renewed.
  if (othersWait) return;
  began_ = now;
  stepped_ = false;
}

std::string TurnScheduler::passLine(const std::string& holder, const std::string& next, Why why) {
  const std::string slice =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSlice).count()) + " s";
  std::string line = "files: " + holder + " gives way to " + next + ": ";
  switch (why) {
    case Why::silent:
      line += "it hasn't answered in its " + slice + " turn";
      break;
    case Why::sliceOver:
      line += "its " + slice + " turn is over";
      break;
    case Why::live:
      line += next + " is the live device";
      break;
  }
  return line + "; its files resume on its next turn";
}

}  // namespace tessaranth
