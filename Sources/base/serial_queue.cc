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
#include <thread>
#include <vector>

#include "base/asio_access.h"

namespace tessaranth {
namespace {

// The shared pool: at least 4 threads whatever the core count, so that a few queues doing
// short blocking work cannot starve the rest. Lives until the process ends.
class ThreadPool {
 public:
  ThreadPool() : guard_(context_.get_executor()) {
    unsigned count = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] { context_.run(); });
    }
  }
  ~ThreadPool() {
    guard_.reset();
    context_.stop();
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else if (thread.joinable()) {
        thread.join();
      }
    }
  }
  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The link threads: a few single-threaded contexts, each with its own reactor, started on first
// use and never stopped before the process ends. One thread per context lets asio run a
// completion that is ready at once on the thread that started the operation, without waking
// another.
class LinkThreads {
 public:
  LinkThreads() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < count; ++i) {
      auto& link = links_.emplace_back(std::make_unique<Link>());
      link->thread = std::thread([context = &link->context] { context->run(); });
    }
  }
  ~LinkThreads() {
    for (auto& link : links_) {
      link->guard.reset();
      link->context.stop();
    }
    for (auto& link : links_) {
      if (link->thread.get_id() == std::this_thread::get_id()) {
        link->thread.detach();
      } else if (link->thread.joinable()) {
        link->thread.join();
      }
    }
  }
  boost::asio::io_context& next() {
    return links_[next_.fetch_add(1, std::memory_order_relaxed) % links_.size()]->context;
  }

 private:
  struct Link {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Link>> links_;
  std::atomic<std::size_t> next_{0};
};

boost::asio::io_context& linkContext() {
  static LinkThreads threads;
  return threads.next();
}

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

boost::asio::io_context& sharedIoContext() {
  static ThreadPool pool;
  return pool.context();
}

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

void SerialQueue::sync(std::function<void()> work) {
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
  boost::asio::post(impl_->strand, [job] {
    if (!job->claimed.exchange(true)) job->run();
  });
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (impl_->context.stopped() && !job->claimed.exchange(true)) job->run();
  }
  finished.get();
}

bool SerialQueue::isCurrent() const { return impl_->strand.running_in_this_thread(); }

}  // namespace tessaranth
