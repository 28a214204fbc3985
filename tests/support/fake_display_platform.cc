/*
 * Simulates the system's displays in memory: a fixed list the test fills, plus one virtual display
 * while a helper is running. Launching creates a Helper record shared by the platform and the
 * VirtualDisplay it returns, so the test can still inspect it after the display is destroyed.
 */
#include "support/fake_display_platform.h"

#include <algorithm>

namespace tessaranth::test {
namespace {

class FakeVirtual final : public VirtualDisplay {
 public:
  // The flag is kept by reference, so changing it on the platform also affects displays already
  // launched; the platform must outlive them.
  FakeVirtual(std::shared_ptr<FakeDisplayPlatform::Helper> helper, const bool& selectFails)
      : helper_(std::move(helper)), selectFails_(selectFails) {}
  DisplayId id() const override { return helper_->id; }
  const std::vector<Size>& sizes() const override { return helper_->sizes; }
  bool running() override { return helper_->running; }
  bool select(Size points) override {
    helper_->selects.push_back(points);
    return !selectFails_;
  }
  // Clearing `running` also removes the display from online(), which lists running helpers only.
  void terminate() override {
    helper_->terminated = true;
    helper_->running = false;
  }
  // Never waits: it answers from the flag at once, whatever the duration.
  bool waitForExit(Duration) override { return !helper_->running; }

 private:
  std::shared_ptr<FakeDisplayPlatform::Helper> helper_;
  const bool& selectFails_;
};

}  // namespace

OnlineDisplay fakeDisplay(DisplayId id, Rect bounds, bool builtin, bool main, Size millimeters) {
  OnlineDisplay d;
  d.id = id;
  d.uuid = "UUID-" + std::to_string(id);
  d.bounds = bounds;
  d.builtin = builtin;
  d.main = main;
  d.millimeters = millimeters;
  return d;
}

void FakeDisplayPlatform::notifyChange() {
  if (handler_) handler_();
}

// Searches from the newest launch backwards, so with several running the latest one counts.
std::shared_ptr<FakeDisplayPlatform::Helper> FakeDisplayPlatform::liveHelper() const {
  for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) {
    if ((*it)->running) return *it;
  }
  return nullptr;
}

std::vector<OnlineDisplay> FakeDisplayPlatform::online() {
  auto result = displays;
  if (auto helper = liveHelper()) {
    // Placed at x = 10000 with the first of its sizes, so a launch needs at least one. It goes
    // into the returned copy, not into `displays`.
    result.push_back(fakeDisplay(
        helper->id, {10000, 0, helper->sizes.front().width, helper->sizes.front().height}));
  }
  return result;
}

int FakeDisplayPlatform::mirror(DisplayId target, const std::vector<DisplayId>& sources) {
  // Recorded before the error check, so a test also sees the calls that failed.
  mirrorCalls.emplace_back(target, sources);
  if (mirrorError != 0) return mirrorError;
  for (auto& d : displays) {
    if (std::find(sources.begin(), sources.end(), d.id) != sources.end()) d.mirrorOf = target;
  }
  return 0;
}

void FakeDisplayPlatform::unmirror(const std::vector<DisplayId>& ids) {
  unmirrorCalls.push_back(ids);
  for (auto& d : displays) {
    // Zero marks a display that mirrors nothing.
    if (std::find(ids.begin(), ids.end(), d.id) != ids.end()) d.mirrorOf = 0;
  }
}

std::unique_ptr<VirtualDisplay> FakeDisplayPlatform::launchVirtual(std::uint32_t serial,
                                                                   const std::vector<Size>& sizes,
                                                                   Size millimeters) {
  if (launchFails) return nullptr;
  auto helper = std::make_shared<Helper>();
  helper->serial = serial;
  helper->sizes = sizes;
  helper->millimeters = millimeters;
  helper->id = nextVirtualId++;
  helpers.push_back(helper);
  return std::make_unique<FakeVirtual>(helper, selectFails);
}

void FakeDisplayPlatform::helperEnded(DisplayId id) { ended.push_back(id); }

}  // namespace tessaranth::test
