#include "base/main_queue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tessaranth {

struct MainQueue::Impl {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
};

MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), impl_(std::make_unique<Impl>()) {}

MainQueue::~MainQueue() { detachTimers(); }

void MainQueue::async(std::function<void()> work) {
  boost::asio::post(impl_->context, std::move(work));
}

void MainQueue::sync(std::function<void()> work) {
  postAndWait(
      [this](std::function<void()> job) { boost::asio::post(impl_->context, std::move(job)); },
      work);
}

bool MainQueue::isCurrent() const { return impl_->context.get_executor().running_in_this_thread(); }

void MainQueue::run() {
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

}  // namespace tessaranth
