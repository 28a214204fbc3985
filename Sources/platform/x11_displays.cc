/*
 * Reads displays and window frames from the X server afresh on each call, over a shared
 * connection. The display list comes from RandR: outputs lead to their CRTCs, which give position
 * and size, and the EDID property adds the monitor's name. Window questions go through Ewmh, whose
 * lists are matched by index. A connection that is missing or not healthy gives an empty answer,
 * not an error.
 */
#include "platform/x11_displays.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/displays_edid.h"
#include "platform/ewmh.h"
#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// EDID blocks are 128 bytes each; 16 blocks are far more than any display carries.
constexpr std::uint32_t kEdidMaxLongs = 16 * 128 / 4;
// In pixels; a window narrower or lower than this is never reported as the front one.
constexpr int kMinWindowSide = 50;

// With the default, a name nobody has interned gives XCB_ATOM_NONE; outputs() then skips the EDID
// queries.
xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = true) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

X11Displays::X11Displays(std::shared_ptr<XConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<XDisplayOutput> X11Displays::outputs() const {
  std::vector<XDisplayOutput> result;
  if (!connection_ || !connection_->healthy() || !connection_->has(XExtension::randr)) {
    return result;
  }
  xcb_connection_t* c = connection_->raw();
  const xcb_window_t root = connection_->root();
  XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) return result;
  XcbReply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  const xcb_atom_t edidAtom = atom(c, "EDID");

  const auto* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  const xcb_timestamp_t stamp = resources->config_timestamp;
  for (int i = 0; i < count; ++i) {
    // Each output takes up to three round trips, one after another: its info, its CRTC and its
    // EDID. One that fails the first two is left out without ending the list.
    XcbReply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, ids[i], stamp), nullptr));
    // An output that shows part of the screen counts whatever its cached connection state: the
    // "current" query does not re-probe, and a virtual output enabled a moment ago still reads
    // disconnected there.
    if (!info || info->crtc == XCB_NONE) continue;
    XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, stamp), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0) continue;

    XDisplayOutput output;
    output.id = ids[i];
    output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       xcb_randr_get_output_info_name_length(info.get()));
    output.x = crtc->x;
    output.y = crtc->y;
    output.width = crtc->width;
    output.height = crtc->height;
    // When the primary query failed, no output is marked primary.
    output.primary = primary && primary->output == ids[i];
    if (edidAtom != XCB_ATOM_NONE) {
      XcbReply<xcb_randr_get_output_property_reply_t> edid(xcb_randr_get_output_property_reply(
          c,
          xcb_randr_get_output_property(c, ids[i], edidAtom, XCB_ATOM_INTEGER, 0, kEdidMaxLongs, 0,
                                        0),
          nullptr));
      // An output without the property answers with another type and format, so its EDID and
      // monitor name stay empty while the output itself is still listed.
      if (edid && edid->format == 8 && edid->type == XCB_ATOM_INTEGER) {
        const auto* data = xcb_randr_get_output_property_data(edid.get());
        output.edid.assign(data, data + xcb_randr_get_output_property_data_length(edid.get()));
        output.edidName = edidMonitorName(output.edid);
      }
    }
    result.push_back(std::move(output));
  }
  return result;
}

std::optional<XWindowFrame> X11Displays::frameOfWindow(std::uint32_t window) const {
  if (!connection_ || !connection_->healthy() || window == XCB_NONE) return std::nullopt;
  // Relies on one entry for each window asked about; front() needs the list not to be empty.
  auto place = Ewmh::places(*connection_, {window}).front();
  if (!place) return std::nullopt;
  return place->frame;
}

std::optional<std::pair<std::uint32_t, XWindowFrame>> X11Displays::frontWindow(
    std::int32_t pid) const {
  if (!connection_ || !connection_->healthy()) return std::nullopt;
  const Ewmh ewmh(*connection_);
  // The clients and places are both asked for with this same list, so index i means the same
  // window in all three.
  const auto windows = ewmh.stacking();
  const auto clients = ewmh.clients(windows);
  const auto places = Ewmh::places(*connection_, windows);
  // EWMH orders the stacking list from bottom to top, so going backwards makes the first match the
  // topmost. The test comes before the decrement: three windows give 2, 1, 0, and an empty list
  // gives none.
  for (std::size_t i = windows.size(); i-- > 0;) {
    const auto& client = clients[i];
    const auto& place = places[i];
    if (!client || client->pid != pid || client->states.hidden) continue;
    // Panels, the desktop and notifications can lie above an app's real windows, so they don't
    // count as its front one.
    if (client->type == WindowType::dock || client->type == WindowType::desktop ||
        client->type == WindowType::notification) {
      continue;
    }
    // A window whose place couldn't be read is passed over, and the search goes on below it. Both
    // sides must reach the minimum: 50 x 50 counts, 600 x 49 doesn't.
    if (!place || !place->viewable || place->frame.width < kMinWindowSide ||
        place->frame.height < kMinWindowSide) {
      continue;
    }
    return std::make_pair(windows[i], place->frame);
  }
  return std::nullopt;
}

}  // namespace tessaranth
