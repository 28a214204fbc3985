#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "files/file_digest.h"
#include "session/file_payload.h"
#include "wire/bytes.h"

namespace tessaranth {

// The SHA-256 of a file being received, fed in order on a small thread of its own, so that the
// receiver's writes and its hashing overlap instead of taking turns on the file centre's queue.
// update() takes a received chunk's storage as it is (or copies a view into a reused buffer) and
// returns at once; it waits only while more than kBacklog bytes are still to be hashed. finish()
// waits for the rest and gives the digest. The thread starts with the first piece. Owned and
// called from one queue (the file centre's).
class RunningDigest {
 public:
  static constexpr std::size_t kBacklog = 8 << 20;

  RunningDigest() = default;
  ~RunningDigest();
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;

  void update(ByteView data);
  // The same, hashing the payload where it lies and letting go of its storage once hashed.
  void updateInPlace(FilePayload piece);
  // The 32-byte digest of everything given so far; the state starts afresh afterwards.
  Bytes finish();

 private:
  void run();
  void push(FilePayload piece);

  FileDigest digest_;  // the thread's while it runs; the owner's once it is idle
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FilePayload> pieces_;  // given, not hashed yet
  std::vector<Bytes> spare_;        // hashed copies' storage, for the next copies
  std::size_t queuedBytes_ = 0;
  bool busy_ = false;  // the thread is hashing a piece taken off `pieces_`
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessaranth
