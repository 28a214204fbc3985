/*
 * Reads and changes the layout of an X screen with RandR requests on a shared connection.
 * arrangement(), outputs() and modes() copy the server's replies into plain structures; apply()
 * reads the present arrangement, compares it with the target and touches only the CRTCs that
 * differ. Further methods create modes, attach them to outputs and remove them again, and the
 * marker methods keep short strings as properties of the root window. Only the connection is held
 * between calls, so each method asks the server afresh.
 */
#include "platform/randr_screen.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// The screen's outputs, CRTCs and modes as the server last probed them; nothing on an error.
XcbReply<xcb_randr_get_screen_resources_current_reply_t> currentResources(xcb_connection_t* c,
                                                                          xcb_window_t root) {
  return XcbReply<xcb_randr_get_screen_resources_current_reply_t>(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
}

// Checks a void request; its X error code, or 0.
int checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  // Waits for the server's answer. The cookie must come from a "_checked" request; the error of a
  // plain one would arrive among the events instead.
  XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return error ? error->error_code : 0;
}

// Holds the server for the duration of one change, so no client sees it half made.
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~ServerGrab() {
    xcb_ungrab_server(c_);
    // The ungrab is only queued until here; without the flush, other clients could stay blocked
    // until this connection next sends something.
    xcb_flush(c_);
  }
  // A copy would release the server as soon as the first of the two went away.
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  xcb_connection_t* c_;
};

// The 0 lets the server create the atom when the name is new, so looking up a marker that was
// never set still gives an atom.
xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

RandrTransform transformOf(xcb_connection_t* c, xcb_randr_crtc_t crtc) {
  RandrTransform transform;
  XcbReply<xcb_randr_get_crtc_transform_reply_t> reply(
      xcb_randr_get_crtc_transform_reply(c, xcb_randr_get_crtc_transform(c, crtc), nullptr));
  // Without a reply the CRTC is reported with a default transform; the arrangement as a whole does
  // not fail.
  if (!reply) return transform;
  const auto& m = reply->current_transform;
  // Row by row, the same order in which apply() takes the matrix apart again.
  transform.matrix = {m.matrix11, m.matrix12, m.matrix13, m.matrix21, m.matrix22,
                      m.matrix23, m.matrix31, m.matrix32, m.matrix33};
  // The name in the reply has no closing NUL, so its length must be passed.
  transform.filter.assign(xcb_randr_get_crtc_transform_current_filter_name(reply.get()),
                          xcb_randr_get_crtc_transform_current_filter_name_length(reply.get()));
  return transform;
}

}  // namespace

bool RandrCrtc::sameSetting(const RandrCrtc& other) const {
  // Two CRTCs that are off count as equal whatever else they hold, so a leftover position or
  // rotation causes no change. Width and height are not compared below, as they follow from mode,
  // rotation and transform.
  if (mode == 0 && other.mode == 0) return true;
  return crtc == other.crtc && mode == other.mode && x == other.x && y == other.y &&
         rotation == other.rotation && outputs == other.outputs && transform == other.transform;
}

// Keeps the present pixel density when the size changes: a screen 1920 pixels and 508 mm wide that
// goes to 2560 pixels becomes 2560 * 508 / 1920 = 677 mm wide.
std::pair<int, int> screenMillimeters(const RandrArrangement& current, int width, int height) {
  if (current.width > 0 && current.height > 0 && current.mmWidth > 0 && current.mmHeight > 0) {
    return {static_cast<int>(std::lround(double(width) * current.mmWidth / current.width)),
            static_cast<int>(std::lround(double(height) * current.mmHeight / current.height))};
  }
  // With no usable present size, 96 pixels per inch are assumed: 1920 pixels give 508 mm.
  return {static_cast<int>(std::lround(width * 25.4 / 96)),
          static_cast<int>(std::lround(height * 25.4 / 96))};
}

// Measured from the origin, not from the leftmost CRTC: one 1920 wide at x 0 and one 1280 wide at
// x 1920 give a width of 3200. CRTCs that are off do not count, and with none on the result is 1
// by 1, because a screen cannot have a size of zero.
std::pair<int, int> boundingSize(const std::vector<RandrCrtc>& crtcs) {
  int width = 1;
  int height = 1;
  for (const auto& crtc : crtcs) {
    if (crtc.mode == 0) continue;
    width = std::max(width, crtc.x + crtc.width);
    height = std::max(height, crtc.y + crtc.height);
  }
  return {width, height};
}

RandrScreen::RandrScreen(std::shared_ptr<XConnection> connection)
    : connection_(std::move(connection)) {}

bool RandrScreen::available() const {
  return connection_ && connection_->healthy() && connection_->has(XExtension::randr);
}

std::optional<RandrArrangement> RandrScreen::arrangement() const {
  if (!available()) return std::nullopt;
  xcb_connection_t* c = connection_->raw();
  const xcb_window_t root = connection_->root();
  const auto resources = currentResources(c, root);
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  XcbReply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  if (!resources || !geometry) return std::nullopt;
  RandrArrangement result;
  result.width = geometry->width;
  result.height = geometry->height;
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
    if (it.data->root == root) {
      // The core screen keeps the millimetres last set with the size.
      result.mmWidth = it.data->width_in_millimeters;
      result.mmHeight = it.data->height_in_millimeters;
    }
  }
  // A missing answer is not treated as a failure: 0 also means that no output is primary.
  result.primary = primary ? primary->output : 0;
  const auto* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
  for (int i = 0; i < count; ++i) {
    XcbReply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr));
    // One unreadable CRTC voids the whole result, since apply() walks this list and would pass
    // over a CRTC missing from it.
    if (!info) return std::nullopt;
    RandrCrtc crtc;
    crtc.crtc = crtcs[i];
    crtc.mode = info->mode;
    crtc.x = info->x;
    crtc.y = info->y;
    crtc.rotation = info->rotation;
    crtc.width = info->width;
    crtc.height = info->height;
    const auto* outputs = xcb_randr_get_crtc_info_outputs(info.get());
    // Copied, because the array lies inside the reply and goes with it.
    crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
    crtc.transform = transformOf(c, crtcs[i]);
    result.crtcs.push_back(std::move(crtc));
  }
  return result;
}

std::vector<RandrOutput> RandrScreen::outputs() const {
  std::vector<RandrOutput> result;
  if (!available()) return result;
  xcb_connection_t* c = connection_->raw();
  const auto resources = currentResources(c, connection_->root());
  if (!resources) return result;
  const auto* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  for (int i = 0; i < count; ++i) {
    XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr));
    // Unlike in arrangement(), one unreadable entry is skipped and the others are still returned.
    if (!info) continue;
    RandrOutput output;
    output.id = ids[i];
    output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       xcb_randr_get_output_info_name_length(info.get()));
    // The CRTC that drives the output now, 0 for none; `crtcs` below holds those that could drive
    // it.
    output.crtc = info->crtc;
    const auto* crtcs = xcb_randr_get_output_info_crtcs(info.get());
    output.crtcs.assign(crtcs, crtcs + xcb_randr_get_output_info_crtcs_length(info.get()));
    const auto* modes = xcb_randr_get_output_info_modes(info.get());
    output.modes.assign(modes, modes + xcb_randr_get_output_info_modes_length(info.get()));
    output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
    output.mmWidth = static_cast<int>(info->mm_width);
    output.mmHeight = static_cast<int>(info->mm_height);
    result.push_back(std::move(output));
  }
  return result;
}

std::vector<RandrMode> RandrScreen::modes() const {
  std::vector<RandrMode> result;
  if (!available()) return result;
  xcb_connection_t* c = connection_->raw();
  const auto resources = currentResources(c, connection_->root());
  if (!resources) return result;
  const auto* infos = xcb_randr_get_screen_resources_current_modes(resources.get());
  const int count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  const char* names =
      reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(resources.get()));
  // The server sends all mode names as one run of bytes without separators, in the order of the
  // modes. After "1920x1080" and "800x600" the offset has gone from 0 to 9 to 16. It must advance
  // for each mode, or every later name would be wrong.
  std::size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    RandrMode mode;
    mode.id = infos[i].id;
    mode.width = infos[i].width;
    mode.height = infos[i].height;
    mode.name.assign(names + offset, infos[i].name_len);
    offset += infos[i].name_len;
    result.push_back(std::move(mode));
  }
  return result;
}

// Returns 0, an X error code, or 1000 plus a RandR status; X error codes fit a byte, so the two
// ranges cannot meet. The steps are transforms, CRTCs off, screen size, CRTCs on, primary output.
// A refused transform ends the change at once. From then on the first error is remembered while
// the remaining steps still run, so a nonzero result can come with a partly changed screen.
int RandrScreen::apply(const RandrArrangement& target) const {
  if (!available()) return 1000 + XCB_RANDR_SET_CONFIG_FAILED;
  xcb_connection_t* c = connection_->raw();
  ServerGrab grab(c);
  // Read under the grab, so that no other client can change the layout between this comparison and
  // the requests below. Each return releases the grab through the guard.
  auto current = arrangement();
  if (!current) return 1000 + XCB_RANDR_SET_CONFIG_FAILED;
  const auto resources = currentResources(c, connection_->root());
  if (!resources) return 1000 + XCB_RANDR_SET_CONFIG_FAILED;
  // Names the configuration just read; the CRTC changes below carry it.
  const xcb_timestamp_t stamp = resources->config_timestamp;

  // A CRTC that the target does not list comes back with only its id set, the form this method
  // uses for "off". The target must therefore list every CRTC that is to stay on.
  auto wanted = [&](std::uint32_t crtc) -> RandrCrtc {
    for (const auto& t : target.crtcs) {
      if (t.crtc == crtc) return t;
    }
    RandrCrtc off;
    off.crtc = crtc;
    return off;
  };
  auto setTransform = [&](std::uint32_t crtc, const RandrTransform& t) {
    xcb_render_transform_t m{t.matrix[0], t.matrix[1], t.matrix[2], t.matrix[3], t.matrix[4],
                             t.matrix[5], t.matrix[6], t.matrix[7], t.matrix[8]};
    return checked(c, xcb_randr_set_crtc_transform_checked(c, crtc, m, t.filter.size(),
                                                           t.filter.data(), 0, nullptr));
  };

  // Transforms first: a driver that refuses one (the dummy driver refuses every scaling) fails
  // the change before anything on the screen moved.
  std::vector<std::pair<std::uint32_t, RandrTransform>> setTransforms;
  for (const auto& now : current->crtcs) {
    RandrCrtc next = wanted(now.crtc);
    // A CRTC that is going off needs no new transform.
    if (next.mode == 0 || next.transform == now.transform) continue;
    // On a refusal the CRTCs already given a new transform get their old ones back, and so does
    // the refused one, before the error is returned.
    if (int error = setTransform(now.crtc, next.transform)) {
      for (const auto& [crtc, old] : setTransforms) setTransform(crtc, old);
      setTransform(now.crtc, now.transform);
      return error;
    }
    setTransforms.emplace_back(now.crtc, now.transform);
  }

  int result = 0;
  // Turning a CRTC off takes mode 0 and an empty output list, which the protocol demands together;
  // rotation 1 is the unrotated value. A missing reply counts as a failed configuration, 1000 + 3
  // = 1003.
  auto setCrtc = [&](const RandrCrtc& crtc) {
    XcbReply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc.crtc, XCB_CURRENT_TIME, stamp, crtc.x, crtc.y, crtc.mode,
                                  crtc.mode == 0 ? 1 : crtc.rotation,
                                  crtc.mode == 0 ? 0 : crtc.outputs.size(),
                                  crtc.mode == 0 ? nullptr : crtc.outputs.data()),
        nullptr));
    int code = !reply ? 1000 + XCB_RANDR_SET_CONFIG_FAILED
                      : (reply->status == XCB_RANDR_SET_CONFIG_SUCCESS ? 0 : 1000 + reply->status);
    if (code != 0 && result == 0) result = code;
  };

  // Off first whatever changes, so that the screen can be resized under the others.
  std::vector<RandrCrtc> toSet;
  for (const auto& now : current->crtcs) {
    RandrCrtc next = wanted(now.crtc);
    // The comparison includes the transform, so a CRTC with nothing else changed is still
    // configured again. That is needed: a transform set above stays pending until the next
    // configuration of its CRTC.
    if (now.sameSetting(next)) continue;
    if (now.mode != 0) {
      RandrCrtc off;
      off.crtc = now.crtc;
      setCrtc(off);
    }
    if (next.mode != 0) toSet.push_back(next);
  }
  // The size has to change between the two CRTC passes, because the server refuses a screen that
  // cuts off an active CRTC as well as a CRTC that reaches beyond the screen. Going from 1920 to
  // 1280 wide needs the wide mode off first; going the other way needs the larger screen before
  // the wide mode. CRTCs left on must fit both sizes.
  if (target.width != current->width || target.height != current->height ||
      target.mmWidth != current->mmWidth || target.mmHeight != current->mmHeight) {
    // The protocol refuses a physical size of zero, hence at least 1 mm each way.
    if (int error = checked(c, xcb_randr_set_screen_size_checked(
                                   c, connection_->root(), target.width, target.height,
                                   std::max(target.mmWidth, 1), std::max(target.mmHeight, 1)))) {
      if (result == 0) result = error;
    }
  }
  for (const auto& next : toSet) setCrtc(next);
  // A refused primary output is not reported; the result speaks of the steps before it.
  if (target.primary != current->primary) {
    checked(c, xcb_randr_set_output_primary_checked(c, connection_->root(), target.primary));
  }
  return result;
}

// Registers a mode with the server and returns its id. No output offers it until addOutputMode()
// attaches it. A name that is already in use is refused and gives nothing.
std::optional<std::uint32_t> RandrScreen::createMode(const std::string& name, int width, int height,
                                                     int refresh) const {
  // The upper limit also keeps the sums below within 16 bits: 32767 + 160 = 32927.
  if (!available() || width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    return std::nullopt;
  }
  xcb_connection_t* c = connection_->raw();
  // Reduced-blanking timings: any output meant for virtual use accepts them.
  xcb_randr_mode_info_t info{};
  info.width = static_cast<std::uint16_t>(width);
  info.height = static_cast<std::uint16_t>(height);
  // The blanking is the same for every size: 160 pixels per line with a sync pulse of 80 - 48 = 32
  // pixels, and 35 lines per frame with a pulse of 8 - 3 = 5 lines.
  info.hsync_start = static_cast<std::uint16_t>(width + 48);
  info.hsync_end = static_cast<std::uint16_t>(width + 80);
  info.htotal = static_cast<std::uint16_t>(width + 160);
  info.vsync_start = static_cast<std::uint16_t>(height + 3);
  info.vsync_end = static_cast<std::uint16_t>(height + 8);
  info.vtotal = static_cast<std::uint16_t>(height + 35);
  // Pixels per second, blanking included, multiplied in 64 bits. For 1920 by 1080 at 60: 2080 *
  // 1115 * 60 = 139,152,000.
  info.dot_clock = static_cast<std::uint32_t>(std::uint64_t(info.htotal) * info.vtotal * refresh);
  info.name_len = static_cast<std::uint16_t>(name.size());
  info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_NEGATIVE | XCB_RANDR_MODE_FLAG_VSYNC_POSITIVE;
  XcbReply<xcb_randr_create_mode_reply_t> reply(xcb_randr_create_mode_reply(
      c, xcb_randr_create_mode(c, connection_->root(), info, name.size(), name.data()), nullptr));
  if (!reply || reply->mode == 0) return std::nullopt;
  return reply->mode;
}

bool RandrScreen::addOutputMode(std::uint32_t output, std::uint32_t mode) const {
  if (!available()) return false;
  return checked(connection_->raw(),
                 xcb_randr_add_output_mode_checked(connection_->raw(), output, mode)) == 0;
}

// A refusal by the server is dropped, so callers cannot tell whether the mode was attached.
void RandrScreen::deleteOutputMode(std::uint32_t output, std::uint32_t mode) const {
  if (!available()) return;
  checked(connection_->raw(),
          xcb_randr_delete_output_mode_checked(connection_->raw(), output, mode));
}

// The server refuses to destroy a mode that an output or CRTC still uses, so deleteOutputMode()
// has to come first. The refusal is not reported.
void RandrScreen::destroyMode(std::uint32_t mode) const {
  if (!available()) return;
  checked(connection_->raw(), xcb_randr_destroy_mode_checked(connection_->raw(), mode));
}

// Stores the value on the root window, where it outlives this connection and other clients can
// read it; an earlier value is replaced. This is core X, so a healthy connection is enough and
// RandR is not required.
bool RandrScreen::setMarker(const std::string& name, const std::string& value) const {
  if (!connection_ || !connection_->healthy()) return false;
  xcb_connection_t* c = connection_->raw();
  xcb_atom_t atom = internAtom(c, name);
  if (atom == XCB_ATOM_NONE) return false;
  return checked(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, connection_->root(), atom,
                                                XCB_ATOM_STRING, 8, value.size(), value.data())) ==
         0;
}

std::optional<std::string> RandrScreen::marker(const std::string& name) const {
  if (!connection_ || !connection_->healthy()) return std::nullopt;
  xcb_connection_t* c = connection_->raw();
  xcb_atom_t atom = internAtom(c, name);
  // The length counts units of 4 bytes: at most 256 * 4 = 1024 bytes of the value are read. The 0
  // after the connection means that reading does not delete the property.
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, connection_->root(), atom, XCB_ATOM_STRING, 0, 256), nullptr));
  // A property that does not exist is answered with type 0, so an unset marker ends here too.
  if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

// Clearing a marker that is not set does no harm: X reports no error for deleting an absent
// property.
void RandrScreen::clearMarker(const std::string& name) const {
  if (!connection_ || !connection_->healthy()) return;
  xcb_connection_t* c = connection_->raw();
  checked(c, xcb_delete_property_checked(c, connection_->root(), internAtom(c, name)));
}

}  // namespace tessaranth
