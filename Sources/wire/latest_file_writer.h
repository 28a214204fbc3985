#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "wire/bytes.h"
#include "wire/log.h"
#include "wire/private_files.h"

namespace tessaranth {

// The one writer of a store's file: holds the newest snapshot handed over and writes it, encoded,
// atomically and owner-only, when writeNewest() runs on the store's writer queue. A snapshot
// replaced before its turn is never written, so a burst of changes costs one write. Shared with
// the queued tasks, so a save still lands after the store is gone. offer() from any thread.
template <typename State>
class LatestFileWriter {
 public:
  using Encode = std::string (*)(const State&);

  // `failure` begins the log line of a write that failed ("pairing: could not save …: ").
  LatestFileWriter(std::filesystem::path file, std::shared_ptr<PrivateFiles> files, Encode encode,
                   std::string failure)
      : file_(std::move(file)),
        files_(std::move(files)),
        encode_(encode),
        failure_(std::move(failure)) {}

  // Replaces any snapshot still waiting; true when a write must be queued.
  bool offer(State state) {
    std::lock_guard lock(mutex_);
    newest_ = std::move(state);
    return !std::exchange(scheduled_, true);
  }

  void writeNewest() {
    std::optional<State> state;
    {
      std::lock_guard lock(mutex_);
      state = std::exchange(newest_, std::nullopt);
      scheduled_ = false;
    }
    if (!state) return;
    // An empty text is a snapshot that cannot be encoded: the file keeps what it has.
    const std::string text = encode_(*state);
    if (text.empty()) return;
    if (auto error = files_->writeAtomically(file_, bytesOf(text))) {
      Log::info(failure_ + error->describe());
    }
  }

 private:
  const std::filesystem::path file_;
  const std::shared_ptr<PrivateFiles> files_;
  const Encode encode_;
  const std::string failure_;

  std::mutex mutex_;
  std::optional<State> newest_;
  bool scheduled_ = false;
};

}  // namespace tessaranth
