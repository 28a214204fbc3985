/*
 * Ends the process from a detached thread when a quit outlasts its limit. arm() starts that thread
 * once, and it reads the part and the release from the shared state only after its wait, so
 * waitingFor() and releaseFirst() still count after arming. The mutex guards those two and the
 * armed flag; the limits and the end function are set in the constructor and only read later.
 */
#include "app/quit_deadline.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "host/not_ended_line.h"
#include "wire/log.h"

namespace tessaranth {

struct QuitDeadline::State {
  Duration limit;
  Duration releaseLimit;
  std::function<void(int)> end;
  std::mutex mutex;
  std::string part;
  std::function<void()> release;
  bool armed = false;
};

namespace {

// The release may wait on what never ends (a display that stopped answering): it runs apart, and
// the end goes on without it after `limit`.
void runBounded(std::function<void()> release, Duration limit) {
  // Shared with the thread, because a release that outlasts the limit sets the promise after this
  // function has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([release = std::move(release), done] {
    release();
    done->set_value();
  }).detach();
  finished.wait_for(limit);
}

}  // namespace

QuitDeadline::QuitDeadline(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->limit = dependencies.limit;
  state_->releaseLimit = dependencies.releaseLimit;
  state_->end = dependencies.end ? std::move(dependencies.end) : [](int status) {
    // _Exit does not promise to flush the standard streams, so it is done first.
    std::fflush(nullptr);
    std::_Exit(status);
  };
}

void QuitDeadline::arm(std::string part) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->armed) return;
    state_->armed = true;
    state_->part = std::move(part);
  }
  std::thread([state = state_] {
    std::this_thread::sleep_for(state->limit);
    std::function<void()> release;
    {
      std::lock_guard lock(state->mutex);
      // Copied out to run without the lock, so a slow release cannot block waitingFor() or
      // armed().
      release = state->release;
    }
    if (release) runBounded(std::move(release), state->releaseLimit);
    std::string part;
    {
      // Read only after the release, so the line names the latest part.
      std::lock_guard lock(state->mutex);
      part = state->part;
    }
    Log::info(notEndedInTime({part}));
    state->end(0);
  }).detach();
}

void QuitDeadline::waitingFor(std::string part) {
  std::lock_guard lock(state_->mutex);
  state_->part = std::move(part);
}

void QuitDeadline::releaseFirst(std::function<void()> release) {
  std::lock_guard lock(state_->mutex);
  state_->release = std::move(release);
}

bool QuitDeadline::armed() const {
  std::lock_guard lock(state_->mutex);
  return state_->armed;
}

}  // namespace tessaranth
