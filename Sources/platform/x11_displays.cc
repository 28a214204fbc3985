#include "platform/x11_displays.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/displays_edid.h"
#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// EDID blocks are 128 bytes each; 16 blocks are far more than any display carries.
constexpr std::uint32_t kEdidMaxLongs = 16 * 128 / 4;
constexpr int kMinWindowSide = 50;

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool onlyIfExists = true) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of 32-bit items (windows, atoms, cardinals); empty when absent or of another format.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type, std::uint32_t maxItems = 4096) {
  std::vector<std::uint32_t> items;
  if (name == XCB_ATOM_NONE) return items;
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, maxItems), nullptr));
  if (!reply || reply->format != 32 || reply->type != type) return items;
  int length = xcb_get_property_value_length(reply.get()) / 4;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  items.assign(values, values + length);
  return items;
}

std::optional<XWindowFrame> frameOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  auto geometryCookie = xcb_get_geometry(c, window);
  auto translateCookie = xcb_translate_coordinates(c, window, root, 0, 0);
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> translated(
      xcb_translate_coordinates_reply(c, translateCookie, nullptr));
  if (!geometry || !translated || geometry->width == 0) return std::nullopt;
  return XWindowFrame{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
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
    output.primary = primary && primary->output == ids[i];
    if (edidAtom != XCB_ATOM_NONE) {
      XcbReply<xcb_randr_get_output_property_reply_t> edid(xcb_randr_get_output_property_reply(
          c,
          xcb_randr_get_output_property(c, ids[i], edidAtom, XCB_ATOM_INTEGER, 0, kEdidMaxLongs, 0,
                                        0),
          nullptr));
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
  return frameOf(connection_->raw(), connection_->root(), window);
}

std::optional<std::pair<std::uint32_t, XWindowFrame>> X11Displays::frontWindow(
    std::int32_t pid) const {
  if (!connection_ || !connection_->healthy()) return std::nullopt;
  xcb_connection_t* c = connection_->raw();
  const xcb_window_t root = connection_->root();
  const xcb_atom_t stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
  const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t wmState = atom(c, "_NET_WM_STATE");
  const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  const xcb_atom_t notNormal[] = {atom(c, "_NET_WM_WINDOW_TYPE_DOCK"),
                                  atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"),
                                  atom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION")};
  if (wmPid == XCB_ATOM_NONE) return std::nullopt;

  auto windows = property32(c, root, stacking, XCB_ATOM_WINDOW);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const xcb_window_t window = *it;
    auto pids = property32(c, window, wmPid, XCB_ATOM_CARDINAL, 1);
    if (pids.empty() || static_cast<std::int32_t>(pids.front()) != pid) continue;
    bool normal = true;
    for (xcb_atom_t type : property32(c, window, windowType, XCB_ATOM_ATOM, 64)) {
      for (xcb_atom_t other : notNormal)
        normal = normal && (other == XCB_ATOM_NONE || type != other);
    }
    if (!normal) continue;
    bool isHidden = false;
    for (xcb_atom_t state : property32(c, window, wmState, XCB_ATOM_ATOM, 64)) {
      isHidden = isHidden || (hidden != XCB_ATOM_NONE && state == hidden);
    }
    if (isHidden) continue;
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto frame = frameOf(c, root, window);
    if (!frame || frame->width < kMinWindowSide || frame->height < kMinWindowSide) continue;
    return std::make_pair(window, *frame);
  }
  return std::nullopt;
}

}  // namespace tessaranth
