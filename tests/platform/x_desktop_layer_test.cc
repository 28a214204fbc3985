// The desktop layer where it has nothing to serve: an X server without a window manager, and a
// Wayland session.
#include "platform/x_desktop_layer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop_workspace.h"
#include "support/manual_queue.h"
#include "support/test_display.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

TEST(XDesktopLayerTest, WithoutAWindowManagerNothingIsListedAndOneLineSaysWhy) {
  // Both are captured by reference in the callback and declared before `opened`, so they outlive
  // the layer. The callback and the polling test each take the mutex before touching `lines`.
  std::mutex mutex;
  std::vector<std::string> lines;
  auto opened = XDesktopLayer::open(testDisplay(), [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto* layer = std::get_if<std::shared_ptr<XDesktopLayer>>(&opened);
  ASSERT_TRUE(layer);
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));

  // Read only once a line has come in; before that, an empty model could just mean that the layer
  // had not looked yet.
  const auto model = (*layer)->model();
  EXPECT_EQ(*model, DesktopModel{});
  // Requests go nowhere: there is nobody to carry them out.
  EXPECT_FALSE((*layer)->showDesktop(0));
  EXPECT_FALSE((*layer)->activate(1));

  auto queue = std::make_shared<ManualQueue>();
  DesktopWorkspace workspace(*layer, queue, DesktopWorkspace::Sources::system());
  queue->runUntilIdle();
  EXPECT_TRUE(workspace.snapshot()->apps.empty());
  // An empty app list is a valid answer here, not a reason to call the workspace unavailable.
  EXPECT_EQ(workspace.unavailable(), std::nullopt);

  // `layer` points into `opened`, so this empties the variant's own reference.
  layer->reset();
  std::lock_guard lock(mutex);
  // Comparing the whole vector also fails when the sentence is logged twice.
  EXPECT_EQ(lines, std::vector<std::string>{"desktop: no window manager runs (no "
                                            "_NET_SUPPORTING_WM_CHECK); no apps or windows are "
                                            "listed"});
}

TEST(XDesktopLayerTest, WaylandGivesTheXLayersSentence) {
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // The variable is set just around this call, so later tests in the process do not see a Wayland
  // session.
  auto opened = XDesktopLayer::openSession(nullptr);
  ::unsetenv("WAYLAND_DISPLAY");
  auto* failure = std::get_if<XUnavailable>(&opened);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "not available on Wayland");
}

}  // namespace
}  // namespace tessaranth::test
