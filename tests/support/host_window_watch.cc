/*
 * Finds the real program's main window from its printed output, waits for that window to be mapped
 * at an expected size, and opens X access to the window-manager test display. The id mainWindowId
 * returns is the window that viewableAt polls. Both loops run against a steady-clock deadline and
 * report running out of time through their return value, while the two opening helpers throw.
 */
#include "support/host_window_watch.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <variant>

#include "support/test_display.h"

namespace tessaranth::test {

std::optional<std::uint32_t> mainWindowId(ChildProcess& host, std::string& seen,
                                          std::chrono::seconds wait) {
  const std::string marker = "main window ";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = host.readLine(std::chrono::seconds(1));
    if (!line) continue;
    seen += *line + "\n";
    const auto at = line->find(marker);
    if (at == std::string::npos) continue;
    // stoul stops at the first character that is not a digit, so "main window 4194307" gives
    // 4194307; a marker with no number after it throws std::invalid_argument.
    return static_cast<std::uint32_t>(std::stoul(line->substr(at + marker.size())));
  }
  return std::nullopt;
}

std::optional<XRect> viewableAt(xcb_connection_t* c, xcb_window_t root, std::uint32_t window,
                                int width, int height, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<XRect> last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // Replies are malloc'd by xcb and belong to the caller; free accepts the null of a failed
    // request, which counts as not viewable yet.
    std::free(attributes);
    if (viewable) {
      auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
      auto* place = xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
      // The geometry's own x and y are relative to the parent, which can be a window manager's
      // frame, so the position comes from translating the window's corner to the root.
      if (geometry && place) {
        last = XRect{place->dst_x, place->dst_y, geometry->width, geometry->height};
      }
      std::free(geometry);
      std::free(place);
      if (last && last->width == width && last->height == height) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

std::unique_ptr<XConnection> wmConnection() {
  auto opened = XConnection::open(testWmDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no X connection: " + failure->message());
  }
  return std::move(std::get<std::unique_ptr<XConnection>>(opened));
}

std::unique_ptr<XScreenGrabber> wmScreenGrabber() {
  auto opened = XScreenGrabber::open(wmConnection());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no screen grabs: " + failure->message());
  }
  return std::move(std::get<std::unique_ptr<XScreenGrabber>>(opened));
}

}  // namespace tessaranth::test
