#include "host/display_waker.h"

namespace tessaranth {

DisplayWaker::DisplayWaker(Executor& mainQueue, std::shared_ptr<UserActivity> activity)
    : main_(mainQueue), activity_(std::move(activity)) {}

void DisplayWaker::wakeDisplay() {
  if (!activity_) return;
  // The activity is held by the queued work, so a waker destroyed meanwhile leaves no dangling
  // reference behind.
  main_.async([activity = activity_] { activity->declare(); });
}

}  // namespace tessaranth
