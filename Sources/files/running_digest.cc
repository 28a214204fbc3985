#include "files/running_digest.h"

#include <algorithm>

namespace tessaranth {

RunningDigest::~RunningDigest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RunningDigest::update(ByteView data) {
  if (data.empty()) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // The sender's window keeps this rare: the hash runs faster than the disk takes writes.
  changed_.wait(lock, [&] { return queuedBytes_ < kBacklog; });
  Bytes piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  }
  piece.assign(data.begin(), data.end());
  queuedBytes_ += piece.size();
  pieces_.push_back(std::move(piece));
  lock.unlock();
  changed_.notify_all();
}

Bytes RunningDigest::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pieces_.empty() && !busy_; });
  return digest_.finish();
}

void RunningDigest::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !pieces_.empty(); });
    if (stopping_) return;
    Bytes piece = std::move(pieces_.front());
    pieces_.pop_front();
    busy_ = true;
    lock.unlock();
    digest_.update(piece);
    lock.lock();
    busy_ = false;
    queuedBytes_ -= piece.size();
    // A few buffers are enough for the pieces in flight.
    if (spare_.size() < 8) spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

}  // namespace tessaranth
