#include "platform/x_compositor.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/test_display.h"

namespace tessaranth::test {
namespace {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

Connection connect(int* screen = nullptr) {
  Connection connection(xcb_connect(testDisplay().c_str(), screen));
  if (xcb_connection_has_error(connection.get())) return nullptr;
  return connection;
}

// Waits until the server has handled everything the connection sent.
void sync(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A client that claims "_NET_WM_CM_S0" with a window of its own, as a compositing manager does;
// the claim ends when the window goes.
Connection claimCompositing(xcb_window_t& window) {
  Connection claimer = connect();
  if (!claimer) return nullptr;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(claimer.get())).data;
  window = xcb_generate_id(claimer.get());
  xcb_create_window(claimer.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = "_NET_WM_CM_S0";
  auto* atom = xcb_intern_atom_reply(
      claimer.get(), xcb_intern_atom(claimer.get(), 0, std::uint16_t(name.size()), name.c_str()),
      nullptr);
  xcb_set_selection_owner(claimer.get(), window, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  sync(claimer.get());
  return claimer;
}

TEST(XCompositorTest, ACompositorIsTheOwnerOfTheScreensSelection) {
  // Only this test claims the selection; the lock keeps a second run of it apart.
  XInputLock lock("compositor.lock");
  Connection connection = connect();
  ASSERT_TRUE(connection);
  EXPECT_FALSE(compositingManagerRunning(connection.get(), 0));  // a bare Xvfb composites nothing
  xcb_window_t window = 0;
  Connection compositor = claimCompositing(window);
  ASSERT_TRUE(compositor);
  EXPECT_TRUE(compositingManagerRunning(connection.get(), 0));
  EXPECT_FALSE(compositingManagerRunning(connection.get(), 1));

  // The selection goes with its owner's window.
  xcb_destroy_window(compositor.get(), window);
  sync(compositor.get());
  EXPECT_FALSE(compositingManagerRunning(connection.get(), 0));
  EXPECT_FALSE(compositingManagerRunning(nullptr, 0));
}

TEST(XCompositorTest, TheScreenOfADisplayName) {
  const std::pair<std::string, int> cases[] = {
      {":0", 0},
      {":3.1", 1},
      {"host:2.4", 4},
      {"nonsense", 0},
  };
  for (const auto& [name, screen] : cases) EXPECT_EQ(screenOfDisplay(name), screen) << name;
}

}  // namespace
}  // namespace tessaranth::test
