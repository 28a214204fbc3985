#include "base/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/asio_access.h"
#include "base/never_destroyed.h"

namespace tessaranth {
namespace {

// A context whose waiting work can be dropped on demand: at exit every shared context drops its
// work before any of them is destroyed, since a dropped handler may hold a queue whose strand
// belongs to another of them (a timer on the pool holding a link's session, for one).
class SharedContext final : public boost::asio::io_context {
 public:
  explicit SharedContext(int concurrencyHint) : io_context(concurrencyHint) {}
  void dropWork() { shutdown(); }
};

// One runner of a shared context: its threads and the guard that keeps them in run().
struct Runner {
  explicit Runner(int concurrencyHint) : context(concurrencyHint) {}
  SharedContext context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  std::vector<std::thread> threads;
};

// The shared threads, started on first use and stopped when the process ends (by StopAtExit):
// - the pool: at least 4 threads whatever the core count, so that a few queues doing short
//   blocking work cannot starve the rest;
// - the link threads: a few single-threaded contexts (half the cores, at least 2), each with
//   its own reactor. One thread per context lets asio run a completion that is ready at once on
//   the thread that started the operation, without waking another.
class SharedThreads {
 public:
  SharedThreads() {
    const unsigned poolThreads = std::max(4u, std::thread::hardware_concurrency());
    pool_ = std::make_unique<Runner>(static_cast<int>(poolThreads));
    for (unsigned i = 0; i < poolThreads; ++i) {
      pool_->threads.emplace_back([context = &pool_->context] { context->run(); });
    }
    const unsigned linkThreads = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < linkThreads; ++i) {
      auto& link = links_.emplace_back(std::make_unique<Runner>(1));
      link->threads.emplace_back([context = &link->context] { context->run(); });
    }
  }
  // Stops every thread and drops the work that waits. The contexts stay: a thread the exit does
  // not join (a queue's own thread, ending the last object that held it) may still post or arm a
  // timer on its way out, and a stopped context takes that and runs nothing.
  void stop() {
    std::vector<Runner*> runners{pool_.get()};
    for (auto& link : links_) runners.push_back(link.get());
    for (Runner* runner : runners) {
      runner->guard.reset();
      runner->context.stop();
    }
    for (Runner* runner : runners) {
      for (auto& thread : runner->threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
          thread.detach();
        } else if (thread.joinable()) {
          thread.join();
        }
      }
    }
    // Twice: what a dropped handler posts on its way out is dropped in the second round, while
    // every context still stands.
    for (int round = 0; round < 2; ++round) {
      for (Runner* runner : runners) runner->context.dropWork();
    }
  }
  SharedThreads(const SharedThreads&) = delete;
  SharedThreads& operator=(const SharedThreads&) = delete;

  boost::asio::io_context& pool() { return pool_->context; }
  boost::asio::io_context& nextLink() {
    return links_[next_.fetch_add(1, std::memory_order_relaxed) % links_.size()]->context;
  }

 private:
  std::unique_ptr<Runner> pool_;
  std::vector<std::unique_ptr<Runner>> links_;
  std::atomic<std::size_t> next_{0};
};

// At exit, stops the shared threads at the place in the exit's order where their first use put
// it: after every static made after them.
struct StopAtExit {
  SharedThreads& threads;
  ~StopAtExit() { threads.stop(); }
};

SharedThreads& sharedThreads() {
  static NeverDestroyed<SharedThreads> threads;
  static StopAtExit stopAtExit{threads.get()};
  return threads.get();
}

boost::asio::io_context& linkContext() { return sharedThreads().nextLink(); }

// Owns the context of a dedicated queue; a base class so that it outlives the strand in Impl.
// The runner shares it: a queue freed by work running on it detaches its thread, which then
// leaves run() on a context that still exists.
struct OwnContext {
  std::shared_ptr<boost::asio::io_context> own = std::make_shared<boost::asio::io_context>(1);
};

// A queue that owns its thread: its own io_context with one runner.
struct DedicatedImpl final : OwnContext, SerialQueue::Impl {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread thread;

  DedicatedImpl() : Impl(*own), guard(own->get_executor()) {
    thread = std::thread([context = own] { context->run(); });
  }
  ~DedicatedImpl() override {
    guard.reset();
    own->stop();
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
};

// Work that escapes with an exception is a bug in the caller: say where, then stop loudly
// rather than leave a queue's state half-updated.
void runGuarded(const std::string& name, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaranth: uncaught exception on %s: %s\n", name.c_str(), e.what());
    std::abort();
  }
}

}  // namespace

boost::asio::io_context& sharedIoContext() { return sharedThreads().pool(); }

SerialQueue::SerialQueue(std::string name, std::shared_ptr<Clock> clock, Threading threading)
    : name_(std::move(name)), clock_(std::move(clock)) {
  if (threading == Threading::dedicatedThread) {
    impl_ = std::make_unique<DedicatedImpl>();
  } else if (threading == Threading::linkThread) {
    impl_ = std::make_unique<Impl>(linkContext());
  } else {
    impl_ = std::make_unique<Impl>(sharedIoContext());
  }
}

SerialQueue::~SerialQueue() { detachTimers(); }

void SerialQueue::async(std::function<void()> work) {
  boost::asio::post(impl_->strand,
                    [name = name_, work = std::move(work)] { runGuarded(name, work); });
}

void SerialQueue::sync(std::function<void()> work) { waitOn(std::move(work), std::nullopt); }

bool SerialQueue::syncFor(Duration limit, std::function<void()> work) {
  return waitOn(std::move(work), std::chrono::steady_clock::now() + limit);
}

bool SerialQueue::waitOn(std::function<void()> work,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (isCurrent()) {
    std::fprintf(stderr, "tessaranth: sync onto %s from itself would deadlock\n", name_.c_str());
    std::abort();
  }
  // Whoever claims the job first runs it: the queue, or this thread once the queue's context has
  // stopped. At process exit the shared pool stops while its last handlers still run, and one of
  // them may destroy an object that syncs onto its queue; that work would otherwise never run and
  // the exit would hang.
  struct Job {
    std::atomic<bool> claimed{false};
    std::promise<void> done;
    std::function<void()> work;
    void run() {
      if (claimed.exchange(true)) return;
      try {
        work();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    }
  };
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  auto finished = job->done.get_future();
  boost::asio::post(impl_->strand, [job] { job->run(); });
  const auto step = std::chrono::milliseconds(20);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = deadline ? std::min(*deadline, now + step) : now + step;
    if (finished.wait_until(until) == std::future_status::ready) break;
    if (impl_->context.stopped()) job->run();
    if (deadline && std::chrono::steady_clock::now() >= *deadline &&
        finished.wait_for(Duration::zero()) != std::future_status::ready) {
      return false;
    }
  }
  finished.get();
  return true;
}

bool SerialQueue::isCurrent() const { return impl_->strand.running_in_this_thread(); }

}  // namespace tessaranth
