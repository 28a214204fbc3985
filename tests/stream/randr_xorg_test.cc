// The RandR backend for real, on the Xorg dummy-driver server of the "xorg" ctest fixture: one
// test, so no two tests reshape that server at once. It ends with the server as it found it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/serial_queue.h"
#include "stream/display_arrangement_store.h"
#include "stream/display_controller.h"
#include "stream/randr_display_platform.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// The fixture's folder sits beside the Xvfb fixture's.
fs::path xorgDir() {
  const char* xvfb = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  if (!xvfb) throw std::runtime_error("TESSARANTH_TEST_XVFB_DIR is not set");
  return fs::path(xvfb).parent_path() / "xorg-dummy";
}

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// What shows on the screen: a switched-off CRTC keeps stale fields that mean nothing.
std::optional<RandrArrangement> shown(std::optional<RandrArrangement> a) {
  if (a) {
    for (auto& crtc : a->crtcs) {
      if (crtc.mode == 0) {
        RandrCrtc off;
        off.crtc = crtc.crtc;
        crtc = off;
      }
    }
  }
  return a;
}

bool hasHelperModes(const RandrScreen& screen) {
  for (const auto& m : screen.modes()) {
    if (m.name.rfind(kHelperModePrefix, 0) == 0) return true;
  }
  return false;
}

TEST(RandrXorgTest, VirtualDisplaysComeAndGoAndTheArrangementIsRestored) {
  const auto dir = xorgDir();
  if (fs::exists(dir / "skip")) GTEST_SKIP() << firstLine(dir / "skip");
  const std::string display = firstLine(dir / "display");
  ASSERT_FALSE(display.empty()) << "the xorg fixture did not start";
  // Other folders' tests reshape the same server.
  XorgDisplayLock lock;
  auto opened = XConnection::open(display);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
  std::shared_ptr<XConnection> connection =
      std::move(std::get<std::unique_ptr<XConnection>>(opened));
  RandrScreen screen(connection);
  const auto before = shown(screen.arrangement());
  ASSERT_TRUE(before);

  const fs::path home = fs::temp_directory_path() / ("randr-xorg-" + std::to_string(::getpid()));
  fs::remove_all(home);
  DisplayHelper::LaunchOptions helper;
  helper.executable = TESSARANTH_EXECUTABLE;
  helper.extraEnvironment = {"DISPLAY=" + display, "TESSARANTH_HOME=" + home.string()};
  // The sanitised helper starts slowly on a loaded machine; the product's own limits are for
  // release builds.
  helper.readyTimeout = seconds(30.0);
  helper.modeTimeout = seconds(20.0);
  auto platform = std::make_shared<RandrDisplayPlatform>(connection, home, helper,
                                                         [] { return std::optional<bool>(); });
  // A real queue: the platform reports RandR's changes from its own thread.
  auto queue = SerialQueue::make("tessaranth.displays");
  auto controller = DisplayController::make(queue, platform, {});
  queue->sync([] {});
  auto target = [&](DisplayMode mode, Viewport viewport) {
    std::optional<DisplayId> id;
    queue->sync([&] { id = controller->target(mode, viewport, 1.0, {}); });
    return id;
  };
  auto teardown = [&] {
    controller->teardown();
    queue->sync([] {});
  };
  auto byId = [&](DisplayId id) {
    for (const auto& d : platform->online()) {
      if (d.id == id) return std::optional<OnlineDisplay>(d);
    }
    return std::optional<OnlineDisplay>();
  };

  ASSERT_EQ(platform->online().size(), 1u);
  const DisplayId real = platform->online().front().id;
  const Rect realBounds = platform->online().front().bounds;

  // extend: a second display of the peer's size, right of the real one.
  auto id = target(DisplayMode::extend, {1224, 914, 160});
  ASSERT_TRUE(id) << "no virtual display on the dummy driver";
  ASSERT_EQ(platform->online().size(), 2u);
  EXPECT_EQ(byId(*id)->bounds, (Rect{realBounds.w(), 0, 1224, 914}));
  EXPECT_TRUE(fs::exists(home / DisplayArrangementStore::kFileName));
  EXPECT_EQ(screen.arrangement()->width, int(realBounds.w()) + 1224);

  // Turned: the same helper switches mode.
  EXPECT_EQ(target(DisplayMode::extend, {914, 1224, 160}), id);
  EXPECT_EQ(byId(*id)->bounds, (Rect{realBounds.w(), 0, 914, 1224}));

  // fit at another size needs a scaling transform, which the dummy driver refuses: the real
  // display is left exactly as it was.
  EXPECT_EQ(target(DisplayMode::fit, {914, 1224, 160}), id);
  EXPECT_EQ(byId(real)->bounds, realBounds);
  EXPECT_EQ(byId(real)->mirrorOf, 0u);

  teardown();
  EXPECT_EQ(shown(screen.arrangement()), before);
  EXPECT_FALSE(hasHelperModes(screen));
  EXPECT_FALSE(fs::exists(home / DisplayArrangementStore::kFileName));

  // fit at the real display's own size: it mirrors the virtual display without a transform.
  id = target(DisplayMode::fit, {int(realBounds.w()), int(realBounds.h()), 160});
  ASSERT_TRUE(id);
  EXPECT_EQ(byId(real)->mirrorOf, *id);
  EXPECT_EQ(byId(*id)->bounds, (Rect{0, 0, realBounds.w(), realBounds.h()}));
  EXPECT_TRUE(byId(*id)->main);
  // The real display is pickable again only through the mirror of the excluded virtual one.
  EXPECT_EQ(DisplayController::pickable(platform->online(), false, *id),
            (std::vector<DisplayId>{real}));
  // fit to extend: the mirroring is undone, the helper stays.
  EXPECT_EQ(target(DisplayMode::extend, {int(realBounds.w()), int(realBounds.h()), 160}), id);
  EXPECT_EQ(byId(real)->bounds, realBounds);
  EXPECT_EQ(byId(real)->mirrorOf, 0u);
  teardown();
  EXPECT_EQ(shown(screen.arrangement()), before);
  EXPECT_FALSE(hasHelperModes(screen));

  // A crash: a helper killed mid-stream and a controller that never tore down. The next
  // controller's start puts the saved arrangement back and removes the helper's modes.
  {
    auto handle = DisplayHelper::launch(1, {{800, 600}}, {100, 80}, helper);
    ASSERT_TRUE(handle);
    EXPECT_NE(shown(screen.arrangement()), before);
    handle->terminate();
  }
  {
    auto handle = DisplayHelper::launch(1, {{800, 600}}, {100, 80}, helper);
    ASSERT_TRUE(handle);
    EXPECT_NE(shown(screen.arrangement()), before);
  }
  EXPECT_TRUE(fs::exists(home / DisplayArrangementStore::kFileName));
  auto next = DisplayController::make(queue, platform, {});
  queue->sync([] {});
  EXPECT_EQ(shown(screen.arrangement()), before);
  EXPECT_FALSE(hasHelperModes(screen));
  EXPECT_FALSE(fs::exists(home / DisplayArrangementStore::kFileName));

  // A file from an earlier X server (its marker is gone) is dropped, not applied.
  RandrArrangement stale = *before;
  stale.width += 100;
  std::ofstream(home / DisplayArrangementStore::kFileName)
      << DisplayArrangementStore::encode(stale, "earlier-server").dump();
  platform->restoreArrangement();
  EXPECT_EQ(shown(screen.arrangement()), before);
  EXPECT_FALSE(fs::exists(home / DisplayArrangementStore::kFileName));
  fs::remove_all(home);
}

}  // namespace
}  // namespace tessaranth::test
