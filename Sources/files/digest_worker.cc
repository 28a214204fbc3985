/*
 * Hashes files on one background thread fed by a locked queue. hash() appends a job and wakes
 * run(), which reads the file without holding the lock, so callers can queue more meanwhile. The
 * stop flag shares that mutex.
 */
#include "files/digest_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_digest.h"
#include "platform/descriptor.h"

namespace tessaranth {

namespace {
constexpr std::size_t kPiece = 4 * 1024 * 1024;
}

std::optional<Bytes> FileHasher::digestOf(const std::filesystem::path& file,
                                          const std::function<bool()>& keepGoing) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  FileDigest digest;
  Bytes piece(kPiece);
  for (;;) {
    if (!keepGoing()) return std::nullopt;
    const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    // Only the bytes read count: 5 MiB may come as 4 MiB, then 1 MiB in the same buffer.
    digest.update(ByteView(piece.data(), static_cast<std::size_t>(got)));
  }
  return digest.finish();
}

// thread_ is declared last, so the mutex, queue and flag exist before run() touches them.
DigestWorker::DigestWorker() : thread_([this] { run(); }) {}

DigestWorker::~DigestWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void DigestWorker::hash(std::filesystem::path file, Done done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(std::move(file), std::move(done));
  }
  wake_.notify_one();
}

void DigestWorker::run() {
  for (;;) {
    std::pair<std::filesystem::path, Done> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    auto digest = digestOf(job.first, [this] {
      std::lock_guard lock(mutex_);
      return !stopping_;
    });
    {
      // A stop makes digestOf return none, just as a failed read does; without this check the
      // callback would hear a failure.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    job.second(std::move(digest));
  }
}

}  // namespace tessaranth
