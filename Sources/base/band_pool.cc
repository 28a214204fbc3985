/*
 * Splits one job into numbered bands that the caller and the sleeping threads claim from a shared
 * atomic cursor. runErased publishes the job under the mutex, wakes the threads and takes bands
 * itself; whoever finishes the final band ends the caller's wait.
 */
#include "base/band_pool.h"

#include <pthread.h>

namespace tessaranth {

BandPool::BandPool(std::string name, int threads) : name_(std::move(name)) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, worker = i + 1] { work(worker); });
    // Linux limits a thread's name to 15 bytes and the terminating zero.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

BandPool::~BandPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BandPool::runErased(int bands, Call call, void* context) {
  if (bands <= 0) return;
  if (threads_.empty() || bands == 1) {
    for (int band = 0; band < bands; ++band) call(context, band, 0);
    return;
  }
  std::uint32_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    bands_ = bands;
    call_ = call;
    context_ = context;
    // Reset before the cursor's release store, so a thread that claims a band of this job counts
    // from zero.
    finished_.store(0, std::memory_order_relaxed);
    // For generation 3 the cursor starts at 0x0000000300000000; after two claims the low half is
    // 2, the next band.
    cursor_.store(static_cast<std::uint64_t>(generation) << 32, std::memory_order_release);
  }
  wake_.notify_all();
  // When the caller itself finished the final band, there is nothing to wait for.
  if (share(generation, bands, call, context, 0)) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == bands; });
}

bool BandPool::share(std::uint32_t generation, int bands, Call call, void* context, int worker) {
  bool last = false;
  std::uint64_t cursor = cursor_.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<std::uint32_t>(cursor >> 32) != generation) return last;
    const int band = static_cast<int>(cursor & 0xffffffffu);
    // A thread that wakes after the job is done leaves here without touching `context`, which may
    // be gone by then.
    if (band >= bands) return last;
    // A failed exchange reloads `cursor`, so generation and range are checked again before the
    // next try.
    if (!cursor_.compare_exchange_weak(cursor, cursor + 1, std::memory_order_acq_rel)) continue;
    call(context, band, worker);
    // The band that completes the job is the one whose count reaches `bands`.
    last = finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands;
    cursor = cursor_.load(std::memory_order_acquire);
  }
}

void BandPool::work(int worker) {
  std::uint32_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    // A thread that slept through several jobs joins only the newest.
    seen = generation_;
    const int bands = bands_;
    const Call call = call_;
    void* const context = context_;
    lock.unlock();
    const bool last = share(seen, bands, call, context, worker);
    lock.lock();
    // Under the lock, so the caller cannot miss it between its check and its wait.
    if (last) done_.notify_one();
  }
}

}  // namespace tessaranth
