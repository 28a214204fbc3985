/*
 * Stands in for a linked peer by storing what services hand it under one mutex. sendAsync() adds
 * to sent_ and wakes waitForSent(); filePressure() plays back the script; vanish() turns later
 * sends into a count. The lists are returned as copies, so a test can look through them while
 * services go on sending.
 */
#include "support/recording_session.h"

namespace tessaranth::test {

std::shared_ptr<RecordingSession> RecordingSession::make(std::string id, std::string remote,
                                                         bool relayed) {
  return std::make_shared<RecordingSession>(std::move(id), std::move(remote), relayed);
}

RecordingSession::RecordingSession(std::string id, std::string remote, bool relayed)
    : ServiceLink(std::move(id), std::move(remote), relayed) {}

void RecordingSession::sendAsync(MsgType type, Bytes payload) {
  {
    std::lock_guard lock(mutex_);
    if (vanished_) {
      ++dropped_;
      return;
    }
    sent_.push_back({type, std::move(payload)});
  }
  // Notified after the lock is released, so the woken waiter need not wait for this thread to let
  // go of the mutex.
  sentChanged_.notify_all();
}

FileLink::Pressure RecordingSession::filePressure() const {
  std::lock_guard lock(mutex_);
  ++pressureReads_;
  // With answers A and B scripted, three reads give A, B, B: lastPressure_ stays once the script
  // is empty.
  if (!pressure_.empty()) {
    lastPressure_ = pressure_.front();
    pressure_.pop_front();
  }
  return lastPressure_;
}

void RecordingSession::follow(DisplayId display, double frameX, double frameY, double frameWidth,
                              double frameHeight) {
  std::lock_guard lock(mutex_);
  displayFollows_.push_back({display, frameX, frameY, frameWidth, frameHeight});
}

void RecordingSession::follow(std::int32_t app, Duration after, Duration wait) {
  std::lock_guard lock(mutex_);
  appFollows_.push_back({app, after, wait});
}

std::vector<RecordingSession::Record> RecordingSession::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<Bytes> RecordingSession::sentOf(MsgType type) const {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> payloads;
  for (const auto& record : sent_) {
    if (record.type == type) payloads.push_back(record.payload);
  }
  return payloads;
}

void RecordingSession::clearSent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

bool RecordingSession::waitForSent(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Looks at what sent_ holds now, so records removed by clearSent() do not count towards it.
  return sentChanged_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

void RecordingSession::scriptPressure(std::vector<FileLink::Pressure> answers) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier script; with an empty list, reads go on giving
  // lastPressure_.
  pressure_.assign(answers.begin(), answers.end());
}

std::size_t RecordingSession::pressureReads() const {
  std::lock_guard lock(mutex_);
  return pressureReads_;
}

std::vector<RecordingSession::DisplayFollow> RecordingSession::displayFollows() const {
  std::lock_guard lock(mutex_);
  return displayFollows_;
}

std::vector<RecordingSession::AppFollow> RecordingSession::appFollows() const {
  std::lock_guard lock(mutex_);
  return appFollows_;
}

// Sends are the only calls this changes; follows and pressure reads are still recorded.
void RecordingSession::vanish() {
  std::lock_guard lock(mutex_);
  vanished_ = true;
}

bool RecordingSession::vanished() const {
  std::lock_guard lock(mutex_);
  return vanished_;
}

std::size_t RecordingSession::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace tessaranth::test
