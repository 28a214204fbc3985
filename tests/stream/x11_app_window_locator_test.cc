/*
 * Checks X11AppWindowLocator against the plain test server, one test for displays and one for
 * windows. The first hands it a display list made up in a fake, then asks about a frame on the
 * server's single output, so that the two sources of displays can be told apart. The second
 * creates a window on the connection the locator was given, reads its frame, destroys it and reads
 * again.
 */
#include "stream/x11_app_window_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>
#include <stdexcept>
#include <variant>

#include "base/serial_queue.h"
#include "platform/x11_displays.h"
#include "support/fake_pipeline_displays.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

TEST(X11AppWindowLocatorTest, DisplaysComeFromTheHostsListAndFramesFromTheActiveOutputs) {
  std::shared_ptr<XConnection> connection = testConnection();
  auto queue = SerialQueue::make("tessaranth.follow");
  auto displays = std::make_shared<FakePipelineDisplays>(queue);
  StreamDisplay left;
  left.id = 7;
  StreamDisplay right;
  right.id = 9;
  // Ids 7 and 9 are set by hand, so getting them back in this order shows that the list comes from
  // the fake and not from the server.
  displays->listed = {left, right};
  X11AppWindowLocator locator(queue, displays, connection);
  EXPECT_EQ(&locator.queue(), queue.get());
  EXPECT_EQ(locator.pickableDisplays(), (std::vector<DisplayId>{7, 9}));

  const auto outputs = X11Displays(connection).outputs();
  ASSERT_EQ(outputs.size(), 1u);
  const DisplayId screen = outputs[0].id;
  const AppWindowLocator::Frame frame{100, 100, 300, 200};
  struct Case {
    const char* what;
    std::vector<DisplayId> among;
    std::optional<DisplayId> expected;
  };
  // The server has one output, so screen + 1000 is the id of none. In the first case it is listed
  // first and must be passed over; in the second it is the sole choice and gives nothing.
  for (const Case& c : std::vector<Case>{
           {"the output that holds it", {screen + 1000, screen}, screen},
           {"a display that is no longer active", {screen + 1000}, std::nullopt},
           {"no display to choose from", {}, std::nullopt},
       }) {
    EXPECT_EQ(locator.displayFor(frame, c.among), c.expected) << c.what;
  }
  // This process owns no window, and the plain server has no window manager to list one.
  EXPECT_EQ(locator.frontWindow(static_cast<std::int32_t>(::getpid())), std::nullopt);
}

TEST(X11AppWindowLocatorTest, AWindowsFrameComesByItsNumber) {
  std::shared_ptr<XConnection> connection = testConnection();
  auto queue = SerialQueue::make("tessaranth.follow");
  X11AppWindowLocator locator(queue, std::make_shared<FakePipelineDisplays>(queue), connection);
  // Never mapped: the plain server's tests leave its screen alone.
  xcb_connection_t* c = connection->raw();
  const xcb_window_t window = xcb_generate_id(c);
  // A child of the root with border width 0, so the position and size given here are the frame
  // expected below, with no offset to add.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection->root(), 40, 30, 120, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_flush(c);
  EXPECT_EQ(locator.windowFrame(window), (AppWindowLocator::Frame{40, 30, 120, 80}));
  xcb_destroy_window(c, window);
  xcb_flush(c);
  EXPECT_EQ(locator.windowFrame(window), std::nullopt);
  EXPECT_EQ(locator.windowFrame(0), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
