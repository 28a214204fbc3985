#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "wire/bytes.h"

namespace tessaranth {

// Computes the SHA-256 of files about to be sent. An interface so that tests hash in line.
class FileHasher {
 public:
  // The digest, or none when the file could not be opened or read.
  using Done = std::function<void(std::optional<Bytes>)>;
  virtual ~FileHasher() = default;
  // `done` runs on the hasher's own thread (or the caller's, in line); it must hop by itself.
  virtual void hash(std::filesystem::path file, Done done) = 0;

  // Reads the file in 4 MiB pieces; `keepGoing` is asked between pieces.
  static std::optional<Bytes> digestOf(
      const std::filesystem::path& file,
      const std::function<bool()>& keepGoing = [] { return true; });
};

// The real hasher: one small thread of its own, so that hashing a large file never takes a
// thread of the shared pool that sessions and video need. Jobs run one after another in order;
// destroying the worker abandons the queued jobs and stops the running one at its next piece
// (their callbacks are not called).
class DigestWorker final : public FileHasher {
 public:
  DigestWorker();
  ~DigestWorker() override;
  DigestWorker(const DigestWorker&) = delete;
  DigestWorker& operator=(const DigestWorker&) = delete;

  void hash(std::filesystem::path file, Done done) override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::filesystem::path, Done>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessaranth
