/*
 * Edits the aspect, base size and largest size in a window's WM_NORMAL_HINTS and leaves its other
 * hints as they were. write() reads the present words, passes them through applied() and stores
 * the result as a whole. applied() works on plain numbers without a connection. Each read and each
 * write waits for the X server's answer.
 */
#include "platform/aspect_hint.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/xcb_reply.h"

namespace tessaranth {

namespace {

// WM_SIZE_HINTS numbers are signed 32-bit values.
constexpr double kLargest = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::vector<std::uint32_t> AspectHint::applied(std::vector<std::uint32_t> words,
                                               const std::optional<Ratio>& ratio, Base base,
                                               const std::optional<Largest>& largest) {
  // A missing or short property is filled up with zeros, so the fixed indices below stay in range.
  if (words.size() < kWords) words.resize(kWords, 0);
  // Three cases: no value keeps the present limit, a positive size sets it, and a size with a zero
  // or negative side removes it.
  if (largest) {
    if (largest->width > 0 && largest->height > 0) {
      words[0] |= kPMaxSize;
      words[kMax] = static_cast<std::uint32_t>(largest->width);
      words[kMax + 1] = static_cast<std::uint32_t>(largest->height);
    } else {
      words[0] &= ~kPMaxSize;
      words[kMax] = words[kMax + 1] = 0;
    }
  }
  // Written as !(x > 0) so that NaN is caught along with zero and negative sides.
  if (!ratio || !(ratio->width > 0) || !(ratio->height > 0) || !std::isfinite(ratio->width) ||
      !std::isfinite(ratio->height)) {
    words[0] &= ~(kPAspect | kPBaseSize);
    for (std::size_t i = kMinAspect; i < kMinAspect + 4; ++i) words[i] = 0;
    words[kBase] = words[kBase + 1] = 0;
    return words;
  }
  double w = std::round(ratio->width);
  double h = std::round(ratio->height);
  // Scales both sides by the same factor to keep the ratio: 4294967294 by 2147483647 gives 2, and
  // so 2147483647 by 1073741824 after rounding.
  const double over = std::max(w, h) / kLargest;
  if (over > 1) {
    w = std::max(1.0, std::round(w / over));
    h = std::max(1.0, std::round(h / over));
  }
  // A side below one half rounds to 0, which would make the ratio meaningless, so it is raised to
  // 1.
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  words[0] |= kPAspect | kPBaseSize;
  // Equal smallest and largest aspects leave the window manager a single ratio.
  words[kMinAspect] = words[kMaxAspect] = static_cast<std::uint32_t>(w);
  words[kMinAspect + 1] = words[kMaxAspect + 1] = static_cast<std::uint32_t>(h);
  // Window managers subtract the base size before they test the aspect, so this part of the window
  // stays out of the ratio. A negative value would turn into a huge unsigned one, so it becomes 0.
  words[kBase] = static_cast<std::uint32_t>(std::max(base.width, 0));
  words[kBase + 1] = static_cast<std::uint32_t>(std::max(base.height, 0));
  return words;
}

std::vector<std::uint32_t> AspectHint::read(xcb_connection_t* connection, std::uint32_t window) {
  if (!connection || !window) return {};
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                              XCB_ATOM_WM_SIZE_HINTS, 0, kWords),
                             nullptr));
  // The server reports format 0 for a property that isn't set, so such a window gives an empty
  // list.
  if (!reply || reply->format != 32) return {};
  // The length comes in bytes, and each word takes four.
  const int length = xcb_get_property_value_length(reply.get()) / 4;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<std::uint32_t>(values, values + std::max(length, 0));
}

bool AspectHint::write(xcb_connection_t* connection, std::uint32_t window,
                       const std::optional<Ratio>& ratio, Base base,
                       const std::optional<Largest>& largest) {
  if (!connection || !window) return false;
  // The property is replaced as a whole below, so the present words must be read first or the
  // window's other hints would be lost.
  const std::vector<std::uint32_t> words = applied(read(connection, window), ratio, base, largest);
  xcb_void_cookie_t cookie = xcb_change_property_checked(
      connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
      32, static_cast<std::uint32_t>(words.size()), words.data());
  // Waits for the server's verdict; no error means the change was accepted, while a window that is
  // already gone gives false.
  XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
  return !error;
}

}  // namespace tessaranth
