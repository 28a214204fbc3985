/*
 * Keeps the calls a session makes on its link as lists and counters, and lets a test play the
 * other end. One mutex guards the recorded and scripted state, and the getters hand out copies, so
 * a test may look at them while another thread sends. Events go the other way: they are called
 * through a fresh copy of the callbacks with the mutex released, so a handler may call straight
 * back into the link.
 */
#include "support/scripted_session_link.h"

#include <utility>

namespace tessaranth::test {

void ScriptedSessionLink::setCallbacks(Callbacks callbacks) {
  std::lock_guard lock(mutex_);
  callbacks_ = std::move(callbacks);
}

void ScriptedSessionLink::start() {
  std::lock_guard lock(mutex_);
  ++starts_;
}

// Only notes the flag: no callback fires, so a test that wants the session to see the link end
// calls goOffline itself.
void ScriptedSessionLink::stop(bool end) {
  std::lock_guard lock(mutex_);
  stops_.push_back(end);
}

void ScriptedSessionLink::send(MsgType type, Bytes payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({byteOf(type), std::move(payload)});
}

void ScriptedSessionLink::sendWatched(MsgType type, Bytes payload,
                                      std::function<void(bool reached)> settled) {
  std::lock_guard lock(mutex_);
  // Both lists grow under one lock, so settleWatched can't run in between and miss the handler of
  // a record that sent() already shows.
  sent_.push_back({byteOf(type), std::move(payload)});
  watched_.push_back(std::move(settled));
}

void ScriptedSessionLink::settleWatched(bool reached) {
  std::vector<std::function<void(bool)>> watched;
  {
    std::lock_guard lock(mutex_);
    // The handlers are swapped out and run unlocked, because one that sends again would otherwise
    // block on the mutex its own thread holds. What it adds to watched_ waits for the next
    // settleWatched, and no handler is run twice.
    watched.swap(watched_);
  }
  for (auto& settled : watched) {
    if (settled) settled(reached);
  }
}

std::optional<SessionLink::Upload> ScriptedSessionLink::upload() const {
  std::lock_guard lock(mutex_);
  return upload_;
}

void ScriptedSessionLink::stopWatched() {
  {
    std::lock_guard lock(mutex_);
    ++watchedStops_;
    // Cleared before the handlers run, so that one asking upload() finds nothing under way.
    upload_.reset();
  }
  settleWatched(false);
}

void ScriptedSessionLink::setUpload(std::optional<Upload> upload) {
  std::lock_guard lock(mutex_);
  upload_ = upload;
}

int ScriptedSessionLink::watchedStops() const {
  std::lock_guard lock(mutex_);
  return watchedStops_;
}

void ScriptedSessionLink::send(std::uint8_t op, FilePayload payload) {
  std::lock_guard lock(mutex_);
  // The sum is an int and is cut back to a byte: op 3 is kept as 0x73.
  sent_.push_back({static_cast<std::uint8_t>(0x70 + op), payload.take()});
}

void ScriptedSessionLink::setVideoOnScreen(bool onScreen) {
  std::lock_guard lock(mutex_);
  videoOnScreen_.push_back(onScreen);
}

void ScriptedSessionLink::setHostSaysBye(bool says) {
  std::lock_guard lock(mutex_);
  hostSaysBye_.push_back(says);
}

void ScriptedSessionLink::dropForTest() {
  std::lock_guard lock(mutex_);
  ++drops_;
}

std::int64_t ScriptedSessionLink::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

SessionLink::Liveness ScriptedSessionLink::liveness() const {
  std::lock_guard lock(mutex_);
  return liveness_;
}

bool ScriptedSessionLink::filesHello() const {
  std::lock_guard lock(mutex_);
  return filesHello_;
}

FileLink::Pressure ScriptedSessionLink::filePressure() const { return {}; }

std::string ScriptedSessionLink::fileLinkName() const { return "scripted viewer link"; }

SessionLink::Callbacks ScriptedSessionLink::callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

void ScriptedSessionLink::goOnline(bool relayed, std::string address) {
  // The callbacks are fetched anew for each step, so one replaced by the onState handler takes
  // effect for onOnline. A relayed link publishes "relay" and ignores the address.
  publish(ViewerLinkState::online(relayed, relayed ? "relay" : std::move(address)));
  if (auto onOnline = callbacks().onOnline) onOnline(relayed);
}

void ScriptedSessionLink::goOffline(ViewerLinkState next) {
  if (auto onOffline = callbacks().onOffline) onOffline();
  publish(next);
}

void ScriptedSessionLink::publish(const ViewerLinkState& state) {
  if (auto onState = callbacks().onState) onState(state);
}

void ScriptedSessionLink::deliver(std::uint8_t type, Bytes payload) {
  // Goes to the handler only; sent_ holds just the session's own records.
  if (auto onRecord = callbacks().onRecord) onRecord(type, std::move(payload));
}

Duration ScriptedSessionLink::silence() const {
  std::lock_guard lock(mutex_);
  return silence_;
}

bool ScriptedSessionLink::triesRelay() const {
  std::lock_guard lock(mutex_);
  return triesRelay_;
}

void ScriptedSessionLink::setTriesRelay(bool tries) {
  std::lock_guard lock(mutex_);
  triesRelay_ = tries;
}

void ScriptedSessionLink::setSilence(Duration silence) {
  std::lock_guard lock(mutex_);
  silence_ = silence;
}

void ScriptedSessionLink::setLiveness(double rttMs, std::int64_t rxRate) {
  std::lock_guard lock(mutex_);
  liveness_ = {rttMs, rxRate};
}

void ScriptedSessionLink::setOffset(std::int64_t offset) {
  std::lock_guard lock(mutex_);
  offset_ = offset;
}

void ScriptedSessionLink::setFilesHello(bool hello) {
  std::lock_guard lock(mutex_);
  filesHello_ = hello;
}

std::vector<ScriptedSessionLink::Sent> ScriptedSessionLink::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<ScriptedSessionLink::Sent> ScriptedSessionLink::take() {
  std::lock_guard lock(mutex_);
  // Reading and emptying are one step under the lock: a record sent meanwhile from another thread
  // lands in this result or the next.
  return std::exchange(sent_, {});
}

std::vector<ScriptedSessionLink::Sent> ScriptedSessionLink::of(std::uint8_t type) const {
  std::lock_guard lock(mutex_);
  std::vector<Sent> out;
  for (const auto& record : sent_) {
    // Looks only at what take() has left, in the order sent.
    if (record.type == type) out.push_back(record);
  }
  return out;
}

int ScriptedSessionLink::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<bool> ScriptedSessionLink::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::vector<bool> ScriptedSessionLink::videoOnScreen() const {
  std::lock_guard lock(mutex_);
  return videoOnScreen_;
}

std::vector<bool> ScriptedSessionLink::hostSaysBye() const {
  std::lock_guard lock(mutex_);
  return hostSaysBye_;
}

int ScriptedSessionLink::drops() const {
  std::lock_guard lock(mutex_);
  return drops_;
}

}  // namespace tessaranth::test
