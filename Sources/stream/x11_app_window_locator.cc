/*
 * Answers the locator's questions by asking the X server anew on each call, through a short-lived
 * X11Displays over the shared connection, and recasts the frames it gets as the interface's frames
 * of doubles. A frame from frontWindow() or windowFrame() can then go to displayFor(), with a list
 * of candidate displays, to learn which of them holds it. No result is kept here, so two calls in
 * a row may see different windows or outputs.
 */
#include "stream/x11_app_window_locator.h"

#include <algorithm>
#include <utility>

#include "platform/x11_displays.h"
#include "stream/display_list.h"

namespace tessaranth {

X11AppWindowLocator::X11AppWindowLocator(std::shared_ptr<Executor> queue,
                                         std::shared_ptr<PipelineDisplays> displays,
                                         std::shared_ptr<XConnection> connection)
    : queue_(std::move(queue)),
      displays_(std::move(displays)),
      connection_(std::move(connection)) {}

std::vector<DisplayId> X11AppWindowLocator::pickableDisplays() {
  std::vector<DisplayId> ids;
  for (const auto& display : displays_->pickable()) ids.push_back(display.id);
  return ids;
}

std::optional<AppWindowLocator::Frame> X11AppWindowLocator::frontWindow(std::int32_t pid) {
  const auto front = X11Displays(connection_).frontWindow(pid);
  if (!front) return std::nullopt;
  // The look-up yields a pair, and only its second half, the frame, goes on.
  const XWindowFrame& frame = front->second;
  return Frame{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
}

std::optional<AppWindowLocator::Frame> X11AppWindowLocator::windowFrame(std::uint32_t window) {
  const auto frame = X11Displays(connection_).frameOfWindow(window);
  if (!frame) return std::nullopt;
  return Frame{double(frame->x), double(frame->y), double(frame->width), double(frame->height)};
}

std::optional<DisplayId> X11AppWindowLocator::displayFor(const Frame& frame,
                                                         const std::vector<DisplayId>& among) {
  std::vector<std::pair<DisplayId, Rect>> rects;
  for (const auto& output : X11Displays(connection_).outputs()) {
    // An id in `among` without a current output adds no rectangle, and an empty `among` leaves the
    // list empty.
    if (std::find(among.begin(), among.end(), output.id) == among.end()) continue;
    rects.emplace_back(output.id, Rect{double(output.x), double(output.y), double(output.width),
                                       double(output.height)});
  }
  return DisplayList::displayFor(Rect{frame.x, frame.y, frame.width, frame.height}, rects);
}

}  // namespace tessaranth
