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
  Bytes copy;
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  copy.assign(data.begin(), data.end());
  push(FilePayload(std::move(copy)));
}

void RunningDigest::updateInPlace(FilePayload piece) {
  if (piece.size() == 0) return;
  push(std::move(piece));
}

void RunningDigest::push(FilePayload piece) {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // The sender's window keeps this rare: the hash runs faster than the disk takes writes.
  changed_.wait(lock, [&] { return queuedBytes_ < kBacklog; });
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
    FilePayload piece = std::move(pieces_.front());
    pieces_.pop_front();
    busy_ = true;
    lock.unlock();
    digest_.update(piece.view());
    const std::size_t hashed = piece.size();
    // A received chunk's storage goes back to its session's shelf (outside the lock: the shelf
    // has its own); a copy's stays here for the next copies, a few being enough.
    Bytes storage;
    if (piece.lent()) {
      piece = FilePayload();
    } else {
      storage = piece.release();
    }
    lock.lock();
    busy_ = false;
    queuedBytes_ -= hashed;
    if (!storage.empty() && spare_.size() < 8) spare_.push_back(std::move(storage));
    changed_.notify_all();
  }
}

}  // namespace tessaranth
