#include "app/quit_deadline.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "host/not_ended_line.h"
#include "wire/log.h"

namespace tessaranth {

struct QuitDeadline::State {
  Duration limit;
  std::function<void(int)> end;
  std::mutex mutex;
  std::string part;
  bool armed = false;
};

QuitDeadline::QuitDeadline(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->limit = dependencies.limit;
  state_->end = dependencies.end ? std::move(dependencies.end) : [](int status) {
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
    std::string part;
    {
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

bool QuitDeadline::armed() const {
  std::lock_guard lock(state_->mutex);
  return state_->armed;
}

}  // namespace tessaranth
