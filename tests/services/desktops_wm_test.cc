// The desktops against openbox with its four desktops, on windows that a helper process owns.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/serial_queue.h"
#include "platform/x_desktop_layer.h"
#include "services/desktops.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using Kind = Desktops::SpaceSwitch::Kind;

// A process id that is certainly not running: a child that has ended and been reaped.
std::int32_t deadPid() {
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test process. Until waitpid collects it, the ended child would still occupy its
  // process id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::int32_t>(child);
}

class DesktopsWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    desktops = std::make_unique<Desktops>(layer);
    // The layer learns about the manager after it is opened, so the fixture waits until desktops
    // can be used before it asks for one.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return desktops->desktopsUsable(); }));
    showFirstDesktop();
  }

  // Every test starts and ends on the first desktop.
  void TearDown() override { showFirstDesktop(); }

  // The call must be qualified: inside the class the plain name finds this member, which takes no
  // argument. A failed assertion returns only from this function.
  void showFirstDesktop() { ASSERT_TRUE(test::showFirstDesktop(*layer)); }

  // Waits until the layer has read `window` with its desktop.
  void waitForClient(std::uint32_t window) {
    // Being listed is not enough, as the client can appear before its desktop is known. Asking for
    // its spaces at that moment would give none.
    ASSERT_TRUE(XWindowProbe::waitFor([&] {
      const auto model = layer->model();
      const auto* client = model->client(window);
      return client && client->desktop.has_value();
    }));
  }

  Desktops::SpaceSwitch showSpace(std::uint32_t window) {
    // Turns the callback into a blocking call. showSpace starts on `queue`, where it also polls,
    // while the test thread waits here, so the waiting does not hold up the polling.
    std::promise<Desktops::SpaceSwitch> outcome;
    queue->async([&] {
      desktops->showSpace(window, *queue,
                          [&](Desktops::SpaceSwitch s) { outcome.set_value(std::move(s)); });
    });
    auto future = outcome.get_future();
    // Bounded, so a switch that never answers fails the test instead of hanging it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("showSpace never answered");
    }
    return future.get();
  }

  WmDisplayLock lock_;
  std::shared_ptr<XDesktopLayer> layer;
  std::unique_ptr<Desktops> desktops;
  std::shared_ptr<SerialQueue> queue = SerialQueue::make("tessaranth.windows");
};

TEST_F(DesktopsWmTest, SwitchesToAWindowsDesktopAndFocusesIt) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto here = helper.newWindow("title=Here");
  // "desktop=2" is an index that counts from 0, so this window is on the third desktop, with space
  // id 3.
  const auto third = helper.newWindow("title=Third desktop=2");
  waitForClient(here);
  waitForClient(third);

  EXPECT_EQ(desktops->managedSpaces(),
            (std::vector<Desktops::DisplaySpaces>{
                {"Main", 1, {{1, false}, {2, false}, {3, false}, {4, false}}}}));
  EXPECT_EQ(desktops->spacesForWindow(third), (std::vector<std::uint64_t>{3}));

  // The order matters: `here` counts as already shown only while the first desktop is current, so
  // it has to be asked before the switch to the third.
  EXPECT_EQ(showSpace(here), (Desktops::SpaceSwitch{Kind::already, {}}));
  EXPECT_EQ(showSpace(0x7ffffff0), (Desktops::SpaceSwitch{Kind::unknown, {}}));
  EXPECT_EQ(showSpace(third), (Desktops::SpaceSwitch{Kind::switched, {}}));
  // No waiting is needed, because `switched` is answered only after the model has shown the new
  // desktop: index 2 there, id 3 in the spaces.
  EXPECT_EQ(layer->model()->currentDesktop, 2u);
  EXPECT_EQ(desktops->managedSpaces().at(0).current, 3u);

  const auto pid = static_cast<std::int32_t>(helper.pid());
  // The window is real but the pid is not its owner's, so focusing is refused.
  EXPECT_FALSE(desktops->focus(deadPid(), third));
  EXPECT_TRUE(desktops->focus(pid, third));
  // A true result means only that the request was sent. The manager acts on it later, so the
  // active window is polled for.
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == third; }));
}

}  // namespace
}  // namespace tessaranth::test
