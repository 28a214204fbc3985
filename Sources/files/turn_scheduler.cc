/*
 * Keeps the clock of the current turn and words the log lines for turns and places that change
 * hands. begin() and workBegins() set the start time and clear the step flag together; the
 * header's over() and whyOver() then judge the turn from those two values. The line builders are
 * static and read neither, so the caller must pass in the reason it settled on.
 */
#include "files/turn_scheduler.h"

namespace tessaranth {
namespace {

// "20 s": the slice, as the pass lines say it.
std::string sliceWords() {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(TurnScheduler::kSlice).count()) +
         " s";
}

// The head of every pass line: who gives way to whom.
std::string givesWay(const std::string& holder, const std::string& next) {
  return "files: " + holder + " gives way to " + next + ": ";
}

}  // namespace

void TurnScheduler::begin(MonoTime now) {
  began_ = now;
  stepped_ = false;
}

void TurnScheduler::workBegins(MonoTime now, bool othersWait) {
  // Nobody waits behind a slice that runs afresh; once someone does, the slice is not renewed.
  if (othersWait) return;
  // If a turn began at 0 s and work begins at 15 s with nobody waiting, the slice now ends at 35 s
  // instead of 20 s. Earlier steps are forgotten with it, so whyOver() counts only those of the
  // new slice.
  began_ = now;
  stepped_ = false;
}

std::string TurnScheduler::passLine(const std::string& holder, const std::string& next, Why why) {
  const std::string slice = sliceWords();
  std::string line = givesWay(holder, next);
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

// `holds` and `places` appear only in the Yield::most wording, while `held` and `size` end every
// line.
std::string TurnScheduler::yieldLine(const std::string& holder, const std::string& next, Yield why,
                                     std::size_t holds, std::size_t places, const std::string& file,
                                     std::uint64_t held, std::uint64_t size) {
  const std::string slice = sliceWords();
  std::string line = givesWay(holder, next);
  switch (why) {
    case Yield::still:
      line += file + " hasn't moved in " + slice;
      break;
    case Yield::most:
      line += "it holds " + std::to_string(holds) + " of the " + std::to_string(places) + " places";
      break;
    case Yield::live:
      line += next + " is the live device";
      break;
    case Yield::keptPlace:
      line += "it holds the place kept for the devices beside";
      break;
  }
  return line + "; its " + file + " resumes at " + std::to_string(held) + " of " +
         std::to_string(size) + " bytes on its next turn";
}

}  // namespace tessaranth
