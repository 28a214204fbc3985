/*
 * Turns a transport's callbacks into a record that another thread can wait on. The handlers that
 * attach() installs change the record under the mutex and then wake the waiters; waitUntil() tests
 * its predicate on the same record under the same mutex, and the shorter waits build on it. The
 * handlers hold the shared state, not the probe, so a callback that runs after the probe is gone
 * still writes to live memory.
 */
#include "support/transport_probe.h"

#include <gtest/gtest.h>

#include "wire/web_socket_connection.h"

namespace tessaranth::test {

TransportProbe::TransportProbe() : state_(std::make_shared<State>()) {}

void TransportProbe::attach(FrameTransport& transport) {
  auto change = [state = state_](auto&& apply) {
    {
      std::lock_guard lock(state->mutex);
      apply(state->record);
    }
    state->changed.notify_all();
  };
  transport.onFrame = [change](Bytes frame) {
    change([&](Record& record) { record.frames.push_back(std::move(frame)); });
  };
  transport.onClose = [change](std::optional<LinkError> error) {
    change([&](Record& record) {
      // A second close raises closeCalls to 2 but leaves the first error, or its absence, in
      // place.
      if (record.closeCalls++ == 0) record.closeError = std::move(error);
    });
  };
}

void TransportProbe::attach(WebSocketConnection& connection) {
  attach(static_cast<FrameTransport&>(connection));
  auto change = [state = state_](auto&& apply) {
    {
      std::lock_guard lock(state->mutex);
      apply(state->record);
    }
    state->changed.notify_all();
  };
  connection.onText = [change](std::string text) {
    change([&](Record& record) { record.texts.push_back(std::move(text)); });
  };
  connection.onReady = [change] { change([](Record& record) { ++record.readyCalls; }); };
}

TransportProbe::Record TransportProbe::record() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

bool TransportProbe::waitUntil(const std::function<bool(const Record&)>& done,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // `done` runs with the mutex held, so it must read the record it is given: calling record() from
  // it would lock the same mutex twice.
  const bool met = state_->changed.wait_for(lock, limit, [&] { return done(state_->record); });
  if (!met) ADD_FAILURE() << "transport probe: condition not met in time";
  return met;
}

bool TransportProbe::waitForReady() const {
  return waitUntil([](const Record& record) { return record.readyCalls > 0; });
}

bool TransportProbe::waitForClose() const {
  return waitUntil([](const Record& record) { return record.closeCalls > 0; });
}

bool TransportProbe::waitForFrames(std::size_t count) const {
  return waitUntil([count](const Record& record) { return record.frames.size() >= count; });
}

}  // namespace tessaranth::test
