/*
 * An Asio context serves as the main thread's queue: posted work waits in it until run(), runFor()
 * or poll() executes it on the calling thread. Each post also wakes the owner, if a thread adopted
 * the queue, so that a foreign event loop knows to poll. The owner's id and its wake-up are shared
 * between threads under ownerMutex_.
 */
#include "base/main_queue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tessaranth {

struct MainQueue::Impl {
  boost::asio::io_context context{1};
  // Keeps run() and runFor() waiting while nothing is queued; without it they would return as soon
  // as the queue ran dry.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
};

MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), impl_(std::make_unique<Impl>()) {}

MainQueue::~MainQueue() {
  detachTimers();
  release();
}

void MainQueue::async(std::function<void()> work) {
  boost::asio::post(impl_->context, std::move(work));
  wakeOwner();
}

void MainQueue::sync(std::function<void()> work) {
  postAndWait(
      [this](std::function<void()> job) {
        boost::asio::post(impl_->context, std::move(job));
        wakeOwner();
      },
      work);
}

bool MainQueue::isCurrent() const {
  if (impl_->context.get_executor().running_in_this_thread()) return true;
  std::lock_guard lock(ownerMutex_);
  return wake_ && owner_ == std::this_thread::get_id();
}

void MainQueue::run() {
  // A stopped context runs nothing until it is restarted. This also clears an earlier stop(), so
  // only one made from here on ends the loop.
  impl_->context.restart();
  impl_->context.run();
}

void MainQueue::runFor(Duration duration) {
  impl_->context.restart();
  impl_->context.run_for(duration);
}

void MainQueue::poll() {
  impl_->context.restart();
  impl_->context.poll();
}

void MainQueue::stop() { impl_->context.stop(); }

void MainQueue::adoptCurrentThread(std::function<void()> wake) {
  std::lock_guard lock(ownerMutex_);
  wake_ = std::move(wake);
  owner_ = std::this_thread::get_id();
}

void MainQueue::release() {
  std::lock_guard lock(ownerMutex_);
  wake_ = nullptr;
  owner_ = {};
}

void MainQueue::wakeOwner() {
  // Called under the lock so that release() cannot return while a wake-up is still running.
  std::lock_guard lock(ownerMutex_);
  if (wake_) wake_();
}

}  // namespace tessaranth
