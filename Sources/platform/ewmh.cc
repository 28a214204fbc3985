/*
 * Reads the properties that describe windows and their manager over XCB, and sends client messages
 * to the root or to a window. The constructor fills atoms_ in the order of EwmhAtom, and an atom
 * the server did not give stays XCB_ATOM_NONE, which property() and the senders check before using
 * it. pids(), clients() and places() send the requests of all windows before they wait for a
 * reply, so a long list does not cost a round trip per window. Their results line up with the
 * input by index, with an empty entry where a window gave no answer.
 */
#include "platform/ewmh.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// Limits in 32-bit units of what is read of a property: enough for any honest client, while a
// client that stores megabytes in its title costs nothing.
constexpr std::uint32_t kTextItems = 1024;
constexpr std::uint32_t kClassItems = 256;
constexpr std::uint32_t kListItems = 64;
// In 4-byte items this is 256 KiB, and items() applies it to whatever property it reads.
constexpr std::uint32_t kWindowListItems = 65536;
constexpr std::uint32_t kHintsItems = 9;

// A null reply means the request failed, for example because the window is gone, and gives
// nothing. A property that is merely unset still has a reply, with no bytes in it, and gives an
// empty XProperty. clients() relies on this difference to notice vanished windows.
std::optional<XProperty> toProperty(const xcb_get_property_reply_t* reply) {
  if (!reply) return std::nullopt;
  XProperty property;
  property.type = reply->type;
  property.format = reply->format;
  const int length = xcb_get_property_value_length(reply);
  if (length > 0) {
    property.value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<std::size_t>(length));
  }
  return property;
}

// Refuses 0 and anything above 2147483647, so the cast cannot turn a bad value into a negative
// pid.
std::optional<std::int32_t> pidValue(const std::vector<std::uint32_t>& items) {
  if (items.empty() || items[0] == 0 ||
      items[0] > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(items[0]);
}

// The pid requests of one window: X-Resource when the server has it, and _NET_WM_PID.
struct PidCookies {
  // Absent when the server lacks X-Resource; answerPid() then has just the property reply to
  // collect.
  std::optional<xcb_res_query_client_ids_cookie_t> resource;
  xcb_get_property_cookie_t property;
};

// Only sends; the cookies must go to answerPid() once, on the same connection, to collect the
// replies.
PidCookies askPid(xcb_connection_t* c, const Ewmh& ewmh, xcb_window_t window) {
  PidCookies cookies{};
  if (ewmh.connection().has(XExtension::res)) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    cookies.resource = xcb_res_query_client_ids(c, 1, &spec);
  }
  cookies.property =
      xcb_get_property(c, 0, window, ewmh.atom(EwmhAtom::netWmPid), XCB_ATOM_CARDINAL, 0, 1);
  return cookies;
}

std::optional<std::int32_t> answerPid(xcb_connection_t* c, const PidCookies& cookies) {
  std::optional<std::int32_t> pid;
  if (cookies.resource) {
    XcbReply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, *cookies.resource, nullptr));
    if (reply) {
      // An X reply is 32 bytes plus `length` units of 4 bytes: a length of 5 gives a view of 32 +
      // 20 = 52 bytes.
      pid = XProperties::clientPid(std::string_view(reinterpret_cast<const char*>(reply.get()),
                                                    32 + std::size_t{reply->length} * 4));
    }
  }
  // Fetched even when the pid is already known, because a reply nobody collects stays queued in
  // the connection. The X-Resource pid is preferred: the server determines it, while _NET_WM_PID
  // is whatever the client wrote.
  XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(c, cookies.property, nullptr));
  if (pid) return pid;
  if (auto value = toProperty(property.get())) {
    return pidValue(XProperties::items32(*value, XCB_ATOM_CARDINAL));
  }
  return std::nullopt;
}

// The property requests of one client, in the order of kClientProperties below.
enum ClientProperty {
  wmClass,
  netWmName,
  wmName,
  windowType,
  transientFor,
  wmStateList,
  desktop,
  protocols,
  wmState,
  wmHints,
  clientPropertyCount,
};

}  // namespace

Ewmh::Ewmh(const XConnection& connection)
    : x_(connection), text_(std::make_unique<XTextDecoder>(connection.displayName())) {
  xcb_connection_t* c = x_.raw();
  std::array<xcb_intern_atom_cookie_t, kEwmhAtomCount> cookies{};
  // All names are sent before the first reply is awaited, so the table costs about one round trip.
  // The 0 lets the server create names it does not have yet.
  for (std::size_t i = 0; i < kEwmhAtomCount; ++i) {
    const auto name = ewmhAtomName(static_cast<EwmhAtom>(i));
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  }
  for (std::size_t i = 0; i < kEwmhAtomCount; ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
}

// The reverse of atom(): the position in atoms_ is the enum value. XCB_ATOM_NONE is turned away
// first, since a slot whose interning failed holds it too and would match.
std::optional<EwmhAtom> Ewmh::known(std::uint32_t atom) const {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  const auto it = std::find(atoms_.begin(), atoms_.end(), atom);
  if (it == atoms_.end()) return std::nullopt;
  return static_cast<EwmhAtom>(it - atoms_.begin());
}

// Blocks for one round trip. maxItems counts 4-byte units whatever the property's format, so 1024
// reads at most 4096 bytes and a longer value is cut there.
std::optional<XProperty> Ewmh::property(std::uint32_t window, std::uint32_t name,
                                        std::uint32_t type, std::uint32_t maxItems) const {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  xcb_connection_t* c = x_.raw();
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, maxItems), nullptr));
  return toProperty(reply.get());
}

// A failed request gives an empty list instead of an error, which windowManager() and
// activeWindow() turn into nothing.
std::vector<std::uint32_t> Ewmh::items(std::uint32_t window, EwmhAtom name,
                                       std::uint32_t type) const {
  auto value = property(window, atom(name), type, kWindowListItems);
  return value ? XProperties::items32(*value, type) : std::vector<std::uint32_t>{};
}

// The root names a check window, and that window must name itself in the same property. Root to
// 0x400001 and 0x400001 to itself passes; an id since reused by an ordinary window lacks the
// second link and fails.
std::optional<std::uint32_t> Ewmh::windowManager() const {
  auto check = items(root(), EwmhAtom::netSupportingWmCheck, XCB_ATOM_WINDOW);
  if (check.empty() || check[0] == XCB_WINDOW_NONE) return std::nullopt;
  // A window manager that went away leaves the root's property behind; its window is gone then.
  auto self = items(check[0], EwmhAtom::netSupportingWmCheck, XCB_ATOM_WINDOW);
  if (self.empty() || self[0] != check[0]) return std::nullopt;
  return check[0];
}

std::optional<std::uint32_t> Ewmh::activeWindow() const {
  auto active = items(root(), EwmhAtom::netActiveWindow, XCB_ATOM_WINDOW);
  if (active.empty() || active[0] == XCB_WINDOW_NONE) return std::nullopt;
  return active[0];
}

std::vector<std::uint32_t> Ewmh::clientList() const {
  return items(root(), EwmhAtom::netClientList, XCB_ATOM_WINDOW);
}

// EWMH orders this list from bottom to top, whereas clientList() is in the order the windows were
// first mapped.
std::vector<std::uint32_t> Ewmh::stacking() const {
  return items(root(), EwmhAtom::netClientListStacking, XCB_ATOM_WINDOW);
}

// A window without a usable pid keeps its slot as nothing, so result[i] belongs to windows[i].
std::vector<std::optional<std::int32_t>> Ewmh::pids(
    const std::vector<std::uint32_t>& windows) const {
  xcb_connection_t* c = x_.raw();
  std::vector<PidCookies> cookies;
  cookies.reserve(windows.size());
  for (auto window : windows) cookies.push_back(askPid(c, *this, window));
  std::vector<std::optional<std::int32_t>> result;
  result.reserve(windows.size());
  for (const auto& cookie : cookies) result.push_back(answerPid(c, cookie));
  return result;
}

// Sends ten property requests and one or two pid requests per window, then reads them back in the
// same order. For 50 windows that is 550 or 600 requests before the first wait.
std::vector<std::optional<DesktopClient>> Ewmh::clients(
    const std::vector<std::uint32_t>& windows) const {
  struct Request {
    std::uint32_t name;
    std::uint32_t type;
    std::uint32_t maxItems;
  };
  // The rows must stay in the order of ClientProperty, because the replies are looked up as
  // values[wmClass] and so on. A swapped row would be parsed as another property.
  const std::array<Request, clientPropertyCount> requests = {{
      {XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kClassItems},
      {atom(EwmhAtom::netWmName), atom(EwmhAtom::utf8String), kTextItems},
      {XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTextItems},
      {atom(EwmhAtom::netWmWindowType), XCB_ATOM_ATOM, kListItems},
      {XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1},
      {atom(EwmhAtom::netWmState), XCB_ATOM_ATOM, kListItems},
      {atom(EwmhAtom::netWmDesktop), XCB_ATOM_CARDINAL, 1},
      {atom(EwmhAtom::wmProtocols), XCB_ATOM_ATOM, kListItems},
      {atom(EwmhAtom::wmState), atom(EwmhAtom::wmState), 2},
      {XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, kHintsItems},
  }};
  xcb_connection_t* c = x_.raw();
  struct Cookies {
    std::array<xcb_get_property_cookie_t, clientPropertyCount> properties;
    PidCookies pid;
  };
  std::vector<Cookies> cookies(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    for (std::size_t p = 0; p < requests.size(); ++p) {
      cookies[i].properties[p] = xcb_get_property(c, 0, windows[i], requests[p].name,
                                                  requests[p].type, 0, requests[p].maxItems);
    }
    cookies[i].pid = askPid(c, *this, windows[i]);
  }

  std::vector<std::optional<DesktopClient>> result;
  result.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    std::array<std::optional<XProperty>, clientPropertyCount> values;
    bool gone = false;
    // The loop does not stop at the first missing reply, and the pid is collected before the test
    // of gone, so no reply of a vanished window is left behind in the connection.
    for (std::size_t p = 0; p < requests.size(); ++p) {
      XcbReply<xcb_get_property_reply_t> reply(
          xcb_get_property_reply(c, cookies[i].properties[p], nullptr));
      values[p] = toProperty(reply.get());
      gone = gone || !values[p];
    }
    const auto pid = answerPid(c, cookies[i].pid);
    // One failed request drops the whole client, so no entry is built from half its properties.
    // Past this point each element of values is set and can be dereferenced.
    if (gone) {
      result.emplace_back();
      continue;
    }

    DesktopClient client;
    client.window = windows[i];
    client.pid = pid;
    client.wmClass = XProperties::wmClass(*values[wmClass]).value_or(WmClass{});
    const std::uint32_t utf8 = atom(EwmhAtom::utf8String);
    if (auto name = XProperties::utf8Text(*values[netWmName], utf8)) {
      client.title = std::move(*name);
    } else {
      // Xlib's conversion only where WM_NAME alone names the window (xterm outside Latin-1).
      const XProperties::TextConverter convert = [this](const XProperty& property) {
        return text_->utf8(property);
      };
      client.title = XProperties::legacyText(*values[wmName], utf8, convert).value_or("");
    }
    auto transient = XProperties::items32(*values[transientFor], XCB_ATOM_WINDOW);
    client.transientFor = transient.empty() ? 0 : transient[0];
    // EWMH: the first type in the list that the reader knows decides.
    std::optional<WindowType> type;
    for (auto item : XProperties::items32(*values[windowType], XCB_ATOM_ATOM)) {
      const auto which = known(item);
      // The range test and the subtraction need the type atoms to be contiguous in EwmhAtom and in
      // the same order as WindowType. The atom two places after netWmWindowTypeNormal becomes the
      // WindowType with value 2.
      if (!which || *which < EwmhAtom::netWmWindowTypeNormal ||
          *which > EwmhAtom::netWmWindowTypeDnd) {
        continue;
      }
      type = static_cast<WindowType>(static_cast<int>(*which) -
                                     static_cast<int>(EwmhAtom::netWmWindowTypeNormal));
      break;
    }
    // Without a known type, a window that is transient for another counts as a dialog, and one
    // that is not counts as normal.
    client.type = type.value_or(client.transientFor ? WindowType::dialog : WindowType::normal);
    for (auto item : XProperties::items32(*values[wmStateList], XCB_ATOM_ATOM)) {
      auto& s = client.states;
      // netSupported stands in for atoms known() does not recognise. It has no case of its own, so
      // such states end in default and are ignored.
      switch (known(item).value_or(EwmhAtom::netSupported)) {
        case EwmhAtom::netWmStateModal:
          s.modal = true;
          break;
        case EwmhAtom::netWmStateSticky:
          s.sticky = true;
          break;
        case EwmhAtom::netWmStateMaximizedVert:
          s.maximizedVert = true;
          break;
        case EwmhAtom::netWmStateMaximizedHorz:
          s.maximizedHorz = true;
          break;
        case EwmhAtom::netWmStateShaded:
          s.shaded = true;
          break;
        case EwmhAtom::netWmStateSkipTaskbar:
          s.skipTaskbar = true;
          break;
        case EwmhAtom::netWmStateSkipPager:
          s.skipPager = true;
          break;
        case EwmhAtom::netWmStateHidden:
          s.hidden = true;
          break;
        case EwmhAtom::netWmStateFullscreen:
          s.fullscreen = true;
          break;
        case EwmhAtom::netWmStateAbove:
          s.above = true;
          break;
        case EwmhAtom::netWmStateBelow:
          s.below = true;
          break;
        case EwmhAtom::netWmStateDemandsAttention:
          s.demandsAttention = true;
          break;
        default:
          break;
      }
    }
    auto onDesktop = XProperties::items32(*values[desktop], XCB_ATOM_CARDINAL);
    // Without the property, the default of DesktopClient stays. The value 0xFFFFFFFF, by which
    // EWMH means all desktops, gets no special treatment here.
    if (!onDesktop.empty()) client.desktop = onDesktop[0];
    for (auto item : XProperties::items32(*values[protocols], XCB_ATOM_ATOM)) {
      // The running "or" keeps a match found earlier in the list when later protocols differ.
      client.deleteWindow = client.deleteWindow || item == atom(EwmhAtom::wmDeleteWindow);
      client.takeFocus = client.takeFocus || item == atom(EwmhAtom::wmTakeFocus);
    }
    client.wmState = XProperties::wmState(*values[wmState], atom(EwmhAtom::wmState));
    client.hints = XProperties::wmHints(*values[wmHints]);
    result.push_back(std::move(client));
  }
  return result;
}

// Uses no atoms, so it needs a connection but no Ewmh object.
std::vector<std::optional<WindowPlace>> Ewmh::places(const XConnection& connection,
                                                     const std::vector<std::uint32_t>& windows) {
  xcb_connection_t* c = connection.raw();
  const xcb_window_t root = connection.root();
  struct Cookies {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t translate;
    xcb_get_window_attributes_cookie_t attributes;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (auto window : windows) {
    cookies.push_back({xcb_get_geometry(c, window),
                       xcb_translate_coordinates(c, window, root, 0, 0),
                       xcb_get_window_attributes(c, window)});
  }
  std::vector<std::optional<WindowPlace>> result;
  result.reserve(windows.size());
  for (const auto& cookie : cookies) {
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, cookie.geometry, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> translated(
        xcb_translate_coordinates_reply(c, cookie.translate, nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, cookie.attributes, nullptr));
    // Any of the three replies missing empties the entry, so a size is not reported without its
    // position or map state.
    if (!geometry || !translated || !attributes || geometry->width == 0) {
      result.emplace_back();
      continue;
    }
    // Viewable means that the window and all its ancestors are mapped, so a mapped client in an
    // unmapped frame gives false here.
    result.push_back(WindowPlace{
        XWindowFrame{translated->dst_x, translated->dst_y, geometry->width, geometry->height},
        attributes->map_state == XCB_MAP_STATE_VIEWABLE});
  }
  return result;
}

namespace {

xcb_client_message_event_t clientMessage(std::uint32_t window, std::uint32_t type,
                                         const Ewmh::ClientMessage& data) {
  // The braces zero the fields not set below. Format 32 tells the server that the payload is
  // 32-bit words, which it needs to swap bytes for a client of the other byte order.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
  return event;
}

// A window manager selects SubstructureRedirect on the root, which one client at a time may do, so
// events sent with this mask reach it.
constexpr std::uint32_t kToWindowManager =
    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

}  // namespace

// True means only that the event was queued. An error from the server would arrive later, among
// the connection's events.
bool Ewmh::sendToRoot(std::uint32_t window, EwmhAtom type, const ClientMessage& data) const {
  if (atom(type) == XCB_ATOM_NONE) return false;
  const auto event = clientMessage(window, atom(type), data);
  xcb_send_event(x_.raw(), 0, root(), kToWindowManager, reinterpret_cast<const char*>(&event));
  return true;
}

bool Ewmh::sendToRootChecked(std::uint32_t window, EwmhAtom type, const ClientMessage& data) const {
  if (atom(type) == XCB_ATOM_NONE) return false;
  const auto event = clientMessage(window, atom(type), data);
  auto cookie = xcb_send_event_checked(x_.raw(), 0, root(), kToWindowManager,
                                       reinterpret_cast<const char*>(&event));
  // Waits for the server's verdict, so this costs a round trip where sendToRoot() costs none. No
  // error means that the server took the event, not that the window manager acted on it.
  XcbReply<xcb_generic_error_t> error(xcb_request_check(x_.raw(), cookie));
  return !error;
}

// The message has type WM_PROTOCOLS, with the protocol in the first data word and the time in the
// second. Whether the client supports the protocol is not checked here; clients() reports that in
// deleteWindow and takeFocus.
bool Ewmh::sendProtocol(std::uint32_t window, EwmhAtom protocol, std::uint32_t time) const {
  if (atom(EwmhAtom::wmProtocols) == XCB_ATOM_NONE || atom(protocol) == XCB_ATOM_NONE) {
    return false;
  }
  const auto event = clientMessage(window, atom(EwmhAtom::wmProtocols), {atom(protocol), time});
  // An empty event mask sends the event to the client that created the window.
  xcb_send_event(x_.raw(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  return true;
}

// sendToRoot() and sendProtocol() leave their events in XCB's output buffer, where they can sit
// until something writes it out; calling this after them sends the events now.
void Ewmh::flush() const { xcb_flush(x_.raw()); }

}  // namespace tessaranth
