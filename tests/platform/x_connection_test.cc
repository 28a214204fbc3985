#include "platform/x_connection.h"

#include <gtest/gtest.h>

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

TEST(XConnectionTest, DisplaysThatCannotBeReachedAreTypedFailures) {
  struct Case {
    std::string display;
    XUnavailable::Reason reason;
  };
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
