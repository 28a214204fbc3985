#include "ui/qt_main_queue.h"

#include <QMetaObject>

namespace tessaranth::ui {

QtMainQueue::QtMainQueue(MainQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {
  queue_.adoptCurrentThread([this] { schedule(); });
  // Work posted before the pump existed still runs.
  schedule();
}

QtMainQueue::~QtMainQueue() { queue_.release(); }

void QtMainQueue::schedule() {
  if (scheduled_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &QtMainQueue::drain, Qt::QueuedConnection);
}

void QtMainQueue::drain() {
  scheduled_.store(false);
  // A nested event loop inside queued work (a modal dialog) must not run the queue's other work
  // inside it: the queue is serial. The outer poll() picks up what arrived meanwhile.
  if (draining_) return;
  draining_ = true;
  queue_.poll();
  draining_ = false;
}

}  // namespace tessaranth::ui
