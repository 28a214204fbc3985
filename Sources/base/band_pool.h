#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaranth {

// A few named threads, made once, that share the bands of one job at a time with the caller:
// cutting a picture into horizontal bands makes a large crop a fraction of its one-core time.
// Bands are claimed one by one, so a core the system gives to someone else for a while holds up
// only the band it took. Between jobs the threads wait on a condition variable and use no
// processor time; they end with the pool. One job at a time: run() is called from one queue.
class BandPool {
 public:
  // `threads` beyond the caller (0 runs every band on the caller). Linux shows the first 15
  // bytes of `name`.
  BandPool(std::string name, int threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }

  // Runs job(band, worker) for each band in [0, bands) and returns once all have run. `worker`
  // is 0 on the caller and 1 to threads() on the pool's own: an index for per-thread scratch
  // memory, which no two bands running at once share. The job must not throw.
  template <class Job>
  void run(int bands, Job&& job) {
    using Plain = std::remove_reference_t<Job>;
    runErased(
        bands,
        [](void* context, int band, int worker) { (*static_cast<Plain*>(context))(band, worker); },
        const_cast<void*>(static_cast<const void*>(&job)));
  }

 private:
  using Call = void (*)(void*, int, int);

  void runErased(int bands, Call call, void* context);
  void work(int worker);
  // Runs the bands of `generation` that are still unclaimed; true when it ran the last one.
  bool share(std::uint32_t generation, int bands, Call call, void* context, int worker);

  std::string name_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the threads: a new job, or the end
  std::condition_variable done_;  // the caller: the last band has run
  // The job in force, read under the mutex when a thread wakes.
  std::uint32_t generation_ = 0;
  int bands_ = 0;
  Call call_ = nullptr;
  void* context_ = nullptr;
  bool stopping_ = false;
  // The generation in the high half and the next band to claim in the low half, so that a
  // thread that wakes late cannot claim a band of a later job.
  std::atomic<std::uint64_t> cursor_{0};
  std::atomic<int> finished_{0};
};

}  // namespace tessaranth
