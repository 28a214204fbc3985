#include "platform/x11_displays.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "stream/display_identity.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

std::shared_ptr<XConnection> connect() {
  auto opened = XConnection::open(testDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

TEST(X11DisplaysTest, TheTestServersOneOutputFollowsTheIdentityRule) {
  auto connection = connect();
  X11Displays displays(connection);
  auto outputs = displays.outputs();
  ASSERT_EQ(outputs.size(), 1u);
  const auto& output = outputs.front();
  EXPECT_FALSE(output.name.empty());
  EXPECT_EQ(output.x, 0);
  EXPECT_EQ(output.y, 0);
  EXPECT_EQ(output.width, connection->screenWidth());
  EXPECT_EQ(output.height, connection->screenHeight());

  // The same id that the monitor list (and so input and capture) uses.
  auto monitors = connection->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(output.id, monitors.front().id);

  auto described = describe({output.id}, outputs);
  ASSERT_EQ(described.size(), 1u);
  const auto& display = described.front();
  EXPECT_EQ(display.uuid, displayUuid(output.edid, output.name));
  EXPECT_EQ(display.name, output.edidName.empty() ? output.name : output.edidName);
  EXPECT_TRUE(display.main);
  EXPECT_FALSE(display.builtin);
  EXPECT_EQ(display.pixelWidth, connection->screenWidth());
}

// Windows owned by the test, with the EWMH properties a window manager would set; none runs on
// the test server, so the test writes _NET_CLIENT_LIST_STACKING itself and removes it after.
class Windows {
 public:
  Windows() {
    connection_ = xcb_connect(testDisplay().c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no test display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Windows() {
    xcb_delete_property(connection_, root_, atom("_NET_CLIENT_LIST_STACKING"));
    for (auto window : windows_) xcb_destroy_window(connection_, window);
    sync();
    xcb_disconnect(connection_);
  }

  xcb_window_t make(int x, int y, int width, int height, std::uint32_t pid) {
    xcb_window_t window = xcb_generate_id(connection_);
    std::uint32_t overrideRedirect = 1;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(connection_, window);
    windows_.push_back(window);
    return window;
  }
  void setAtoms(xcb_window_t window, const char* property, std::vector<const char*> values) {
    std::vector<xcb_atom_t> atoms;
    for (auto* v : values) atoms.push_back(atom(v));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM,
                        32, atoms.size(), atoms.data());
  }
  void stack(const std::vector<xcb_window_t>& bottomToTop) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_,
                        atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, bottomToTop.size(),
                        bottomToTop.data());
  }
  // Every request so far has been handled by the server.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::vector<xcb_window_t> windows_;
};

TEST(X11DisplaysTest, TheFrontWindowOfAProcessIsItsTopmostNormalWindow) {
  XInputLock lock;  // mapped windows would sit over the input tests' window
  auto connection = connect();
  X11Displays displays(connection);
  const std::uint32_t pid = 424242;

  Windows windows;
  auto normal = windows.make(10, 20, 200, 100, pid);
  auto low = windows.make(30, 40, 300, 200, pid);
  auto dock = windows.make(0, 0, 400, 60, pid);
  windows.setAtoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  auto tiny = windows.make(50, 50, 49, 300, pid);
  auto stranger = windows.make(0, 0, 500, 500, pid + 1);
  windows.stack({low, normal, dock, tiny, stranger});
  windows.sync();

  auto front = displays.frontWindow(static_cast<std::int32_t>(pid));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->first, normal);
  EXPECT_EQ(front->second, (XWindowFrame{10, 20, 200, 100}));

  windows.setAtoms(normal, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
  windows.sync();
  front = displays.frontWindow(static_cast<std::int32_t>(pid));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->first, low);

  EXPECT_EQ(displays.frontWindow(7), std::nullopt);
  EXPECT_EQ(displays.frameOfWindow(low), (XWindowFrame{30, 40, 300, 200}));
  EXPECT_EQ(displays.frameOfWindow(0x7fffffff), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
