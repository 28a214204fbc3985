#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "stream/pipeline_displays.h"

namespace tessaranth::test {

// The host's displays as a pipeline sees them, set by the test: target() answers `target` (and
// records what it was asked), pickable() answers `listed`. Runs target() on the queue it is given.
class FakePipelineDisplays final : public PipelineDisplays {
 public:
  struct Asked {
    DisplayMode mode;
    std::optional<Viewport> viewport;
    DisplayChoice choice;
  };

  explicit FakePipelineDisplays(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}

  Executor& queue() override { return *queue_; }
  std::optional<TargetDisplay> target(DisplayMode mode, const std::optional<Viewport>& viewport,
                                      double, const DisplayChoice& choice) override {
    asked.push_back({mode, viewport, choice});
    return current;
  }
  std::vector<StreamDisplay> pickable() override { return listed; }

  std::optional<TargetDisplay> current = TargetDisplay{7, {1920, 1080}, {1920, 1080}, {}};
  std::vector<StreamDisplay> listed;
  std::vector<Asked> asked;

 private:
  std::shared_ptr<Executor> queue_;
};

}  // namespace tessaranth::test
