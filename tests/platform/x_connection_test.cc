/*
 * Checks how the session kind is read from environment variables, and how a connection to the X
 * server opens, reports its extensions and monitors, and fails. The session test runs on a made-up
 * environment, while the connection tests that expect success need the live test display. The
 * monitor cache is observed from outside, by counting the requests that a call to monitors() puts
 * on the connection. That test depends on its order: watch, fill the cache with one call, then
 * report events and see which of them empty it.
 */
#include "platform/x_connection.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <functional>
#include <map>
#include <string>

#include "support/test_display.h"

namespace tessaranth::test {
namespace {

TEST(SessionKindTest, WaylandWinsOverAnXwaylandDisplay) {
  struct Case {
    std::map<std::string, std::string> environment;
    SessionKind expected;
  };
  // WAYLAND_DISPLAY counts as soon as it is set, even to an empty string, while an empty DISPLAY
  // counts as none.
  const Case cases[] = {
      {{{"DISPLAY", ":0"}}, SessionKind::x11},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, SessionKind::x11},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, SessionKind::wayland},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::wayland},
      {{{"WAYLAND_DISPLAY", ""}}, SessionKind::wayland},
      {{{"XDG_SESSION_TYPE", "tty"}}, SessionKind::none},
      {{{"DISPLAY", ""}}, SessionKind::none},
      {{}, SessionKind::none},
  };
  for (const auto& c : cases) {
    // Keeps getenv's difference between unset (null) and set but empty. The returned pointer
    // belongs to the case's map, which outlives the call.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(sessionKind(getenv), c.expected) << ::testing::PrintToString(c.environment);
  }
}

TEST(XConnectionTest, TheTestDisplayHasEveryExtensionAndOneMainMonitor) {
  auto opened = XConnection::open(testDisplay());
  auto* failure = std::get_if<XUnavailable>(&opened);
  // The message is evaluated only when the assertion fails, so a null failure is not dereferenced
  // on success.
  ASSERT_EQ(failure, nullptr) << failure->message();
  auto& connection = *std::get<std::unique_ptr<XConnection>>(opened);

  EXPECT_TRUE(connection.healthy());
  for (auto extension : {XExtension::xtest, XExtension::shm, XExtension::damage, XExtension::xfixes,
                         XExtension::randr, XExtension::composite, XExtension::res}) {
    EXPECT_TRUE(connection.has(extension)) << extensionName(extension);
  }
  EXPECT_EQ(connection.require({XExtension::xtest, XExtension::shm}), std::nullopt);

  auto monitors = connection.monitors();
  ASSERT_EQ(monitors.size(), 1u);
  const auto* main = mainMonitor(monitors);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->x, 0);
  EXPECT_EQ(main->y, 0);
  EXPECT_EQ(main->width, connection.screenWidth());
  EXPECT_EQ(main->height, connection.screenHeight());
  EXPECT_NE(main->id, 0u);
  EXPECT_FALSE(main->name.empty());
}

// Requests sent on `c` while `work` runs (a no-op request's number before and after).
unsigned requestsDuring(xcb_connection_t* c, const std::function<void()>& work) {
  // Each request takes the next sequence number. If the first no-op is 10 and the work sends two,
  // the closing no-op is 13, and 13 - 10 - 1 = 2; the last 1 takes off the closing no-op itself.
  const unsigned before = xcb_no_operation(c).sequence;
  work();
  return xcb_no_operation(c).sequence - before - 1;
}

// Watched, the monitors are asked for once and kept until the server says they may have changed:
// a caller per pointer move costs the server nothing.
TEST(XConnectionTest, WatchedMonitorsAreKeptUntilTheServerSaysTheyMayHaveChanged) {
  auto connection = testConnection();
  xcb_connection_t* c = connection->raw();
  const auto asked = connection->monitors();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_GT(requestsDuring(c, [&] { connection->monitors(); }), 0u) << "unwatched: asked each time";

  connection->watchMonitors();
  // Watching alone fills nothing: the first call still asks, and only the second is answered from
  // what was kept.
  EXPECT_GT(requestsDuring(c, [&] { EXPECT_EQ(connection->monitors(), asked); }), 0u);
  EXPECT_EQ(requestsDuring(c, [&] { EXPECT_EQ(connection->monitors(), asked); }), 0u);

  // The server assigns RandR's first event number at run time, so the types below are computed
  // from it. The reply belongs to xcb and must not be freed.
  const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
  ASSERT_TRUE(randr && randr->present);
  struct Case {
    const char* name;
    // The event's raw type byte; its top bit, 0x80, marks an event sent by a client and must not
    // hide the type beneath.
    std::uint8_t type;
    bool asksAgain;
  };
  const Case cases[] = {
      {"a key press", XCB_KEY_PRESS, false},
      {"a mapping change", XCB_MAPPING_NOTIFY, false},
      {"a screen change",
       static_cast<std::uint8_t>(randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY), true},
      {"a crtc or output change", static_cast<std::uint8_t>(randr->first_event + XCB_RANDR_NOTIFY),
       true},
      {"a screen change sent by a client",
       static_cast<std::uint8_t>(0x80 | (randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY)),
       true},
      // All a client's monitor definition (xrandr --setmonitor, --delmonitor) brings.
      {"the root window's configure notify", XCB_CONFIGURE_NOTIFY, true},
  };
  for (const auto& change : cases) {
    SCOPED_TRACE(change.name);
    // Only the type is reported and the monitors do not really change, so a fresh answer must
    // still equal the first.
    connection->noteEvent(change.type);
    EXPECT_EQ(requestsDuring(c, [&] { EXPECT_EQ(connection->monitors(), asked); }) > 0,
              change.asksAgain);
    // The list is kept again by now, so the next case starts from a full cache.
    EXPECT_EQ(requestsDuring(c, [&] { connection->monitors(); }), 0u);
  }
}

TEST(XConnectionTest, DisplaysThatCannotBeReachedAreTypedFailures) {
  struct Case {
    std::string display;
    XUnavailable::Reason reason;
  };
  // An empty name has a reason of its own; the other two give connectFailed, the first as long as
  // no server runs under that display number.
  const Case cases[] = {
      {"", XUnavailable::Reason::noDisplay},
      {"unix:59999", XUnavailable::Reason::connectFailed},
      {"not a display", XUnavailable::Reason::connectFailed},
  };
  for (const auto& c : cases) {
    auto opened = XConnection::open(c.display);
    auto* failure = std::get_if<XUnavailable>(&opened);
    ASSERT_NE(failure, nullptr) << c.display;
    EXPECT_EQ(failure->reason, c.reason) << c.display;
    EXPECT_FALSE(failure->message().empty());
  }
}

}  // namespace
}  // namespace tessaranth::test
