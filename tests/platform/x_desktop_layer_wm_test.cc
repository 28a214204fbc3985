// The X11 desktop layer against openbox and windows that helper processes own: the model it
// keeps from PropertyNotify, the geometry it reads and the requests it sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x_desktop_layer.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

class XDesktopLayerWmTest : public ::testing::Test {
 protected:
  // The tests count desktops from the first; another test may have left a second one current.
  void SetUp() override { ASSERT_TRUE(showFirstDesktop(*layer_)); }
  void TearDown() override { EXPECT_TRUE(showFirstDesktop(*layer_)); }

  // Whether `done` comes to hold for the layer's model, which model_ keeps.
  bool waitForModel(const std::function<bool(const DesktopModel&)>& done) {
    return XWindowProbe::waitFor([&] {
      model_ = layer_->model();
      return done(*model_);
    });
  }

  // The client once `done` holds for it; nullptr when it never does.
  const DesktopClient* waitForClient(std::uint32_t window,
                                     const std::function<bool(const DesktopClient&)>& done) {
    const bool held = waitForModel([&](const DesktopModel& model) {
      const auto* client = model.client(window);
      return client && done(*client);
    });
    return held ? model_->client(window) : nullptr;
  }

  bool hasState(std::uint32_t window, const char* state) {
    for (auto item : x_.items(window, "_NET_WM_STATE")) {
      if (item == x_.atom(state)) return true;
    }
    return false;
  }

  WmDisplayLock lock_;
  XWindowProbe x_{testWmDisplay()};
  std::shared_ptr<XDesktopLayer> layer_ = wmDesktopLayer();
  std::shared_ptr<const DesktopModel> model_;
};

TEST_F(XDesktopLayerWmTest, TheModelFollowsTheClientsOfOtherProcesses) {
  TestWindowsProcess alpha(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  std::optional<TestWindowsProcess> beta;
  beta.emplace(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto a =
      alpha.newWindow("title=Alpha class=alpha,Alpha protocols=delete at=40,60 size=300x200");
  // openbox's own xmessage window sets no _NET_WM_PID either; X-Resource still knows its owner.
  const auto b = beta->newWindow("pid=none class=beta,Beta type=dialog title=Beta");

  const auto* first = waitForClient(a, [](const DesktopClient&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, static_cast<std::int32_t>(alpha.pid()));
  EXPECT_EQ(first->wmClass, (WmClass{"alpha", "Alpha"}));
  EXPECT_EQ(first->title, "Alpha");
  EXPECT_EQ(first->type, WindowType::normal);
  EXPECT_TRUE(first->deleteWindow);
  EXPECT_EQ(first->desktop, 0u);
  EXPECT_TRUE(first->makesRegular());

  const auto* second = waitForClient(b, [](const DesktopClient&) { return true; });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pid, static_cast<std::int32_t>(beta->pid()));
  EXPECT_EQ(second->type, WindowType::dialog);
  EXPECT_FALSE(second->deleteWindow);

  // What openbox 3.6 says it takes, which the requests and the window list rely on.
  EXPECT_TRUE(model_->windowManager);
  for (auto atom : {EwmhAtom::netCloseWindow, EwmhAtom::netWmStateHidden, EwmhAtom::netFrameExtents,
                    EwmhAtom::netClientListStacking, EwmhAtom::netWmPid, EwmhAtom::netActiveWindow,
                    EwmhAtom::netCurrentDesktop}) {
    EXPECT_TRUE(model_->supports(atom)) << ewmhAtomName(atom);
  }
  EXPECT_EQ(model_->desktopCount, 4u);
  EXPECT_EQ(model_->currentDesktop, 0u);
  EXPECT_EQ(model_->stacking.size(), model_->clients.size());

  // Changes arrive through PropertyNotify.
  alpha.command("set " + std::to_string(a) + " title=Gamma state=skip_taskbar");
  EXPECT_TRUE(waitForClient(a, [](const DesktopClient& c) {
    return c.title == "Gamma" && c.states.skipTaskbar && !c.makesRegular();
  }));

  // The frame is the client area in root coordinates, without openbox's decorations.
  const auto places = layer_->places({a, 0x7fffffff});
  ASSERT_TRUE(places[0]);
  EXPECT_EQ(places[0]->frame, x_.clientArea(a));
  EXPECT_EQ(places[0]->frame.width, 300);
  EXPECT_EQ(places[0]->frame.height, 200);
  EXPECT_TRUE(places[0]->viewable);
  EXPECT_EQ(places[1], std::nullopt);

  // A helper that ends takes its clients out of the model.
  const auto gone = beta->pid();
  beta.reset();
  EXPECT_TRUE(waitForModel([&](const DesktopModel& model) {
    for (const auto& c : model.clients) {
      if (c.pid == static_cast<std::int32_t>(gone)) return false;
    }
    return model.client(b) == nullptr;
  }));
}

TEST_F(XDesktopLayerWmTest, RequestsSwitchDesktopsIconifyAndClose) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto here = helper.newWindow("protocols=delete title=here");
  const auto there = helper.newWindow("desktop=1 title=there");
  ASSERT_TRUE(waitForClient(there, [](const DesktopClient& c) { return c.desktop == 1u; }));

  // openbox leaves a window on another desktop unmapped without calling it hidden.
  EXPECT_FALSE(model_->client(there)->states.hidden);
  EXPECT_FALSE(layer_->places({there})[0]->viewable);

  // Activating it switches to its desktop.
  ASSERT_TRUE(layer_->activate(there));
  EXPECT_TRUE(waitForModel([&](const DesktopModel& model) {
    return model.currentDesktop == 1u && model.activeWindow == there;
  }));
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(there); }));
  ASSERT_TRUE(layer_->showDesktop(0));
  EXPECT_TRUE(waitForModel([](const DesktopModel& model) { return model.currentDesktop == 0u; }));
  EXPECT_FALSE(layer_->showDesktop(4));

  // A minimized window is called hidden.
  ASSERT_TRUE(layer_->iconify(here));
  EXPECT_TRUE(waitForClient(here, [](const DesktopClient& c) { return c.states.hidden; }));
  EXPECT_TRUE(hasState(here, "_NET_WM_STATE_HIDDEN"));
  EXPECT_FALSE(layer_->places({here})[0]->viewable);
  // Activating it brings it back.
  ASSERT_TRUE(layer_->activate(here));
  EXPECT_TRUE(waitForClient(here, [](const DesktopClient& c) { return !c.states.hidden; }));

  // Close reaches a window that lists WM_DELETE_WINDOW, and only such a window is asked.
  ASSERT_TRUE(layer_->close(here));
  EXPECT_TRUE(helper.waitForLine("delete " + std::to_string(here)));
  EXPECT_FALSE(layer_->close(there));
  EXPECT_TRUE(x_.exists(there));

  // Windows that are no clients take no requests.
  EXPECT_FALSE(layer_->activate(x_.root()));
  EXPECT_FALSE(layer_->iconify(0x7fffffff));
}

}  // namespace
}  // namespace tessaranth::test
