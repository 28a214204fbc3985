#pragma once

#include <mutex>

#include "platform/status_probe.h"

namespace tessaranth::test {

// A StatusProbe that answers what the test set. Thread-safe.
class FakeStatusProbe final : public StatusProbe {
 public:
  SystemStatus read() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set(SystemStatus status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }

 private:
  std::mutex mutex_;
  SystemStatus status_;
};

}  // namespace tessaranth::test
