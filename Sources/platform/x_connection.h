#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/monitor.h"

struct xcb_connection_t;

namespace tessaranth {

// What kind of graphical session the environment describes.
enum class SessionKind { x11, wayland, none };

// XDG_SESSION_TYPE=wayland or any WAYLAND_DISPLAY means Wayland, even when an Xwayland DISPLAY
// is present: Xwayland's root window shows none of the other clients, so capture and input
// through it would be a black screen and lost clicks. `getenv` returns nullptr for an absent
// variable.
SessionKind sessionKind(const std::function<const char*(const char*)>& getenv);

// Why the X layer cannot serve a caller. Callers turn it into their own log line or user text.
struct XUnavailable {
  enum class Reason { wayland, noDisplay, connectFailed, missingExtension };
  Reason reason;
  std::string detail;  // the display name or the missing extension's name

  // One short sentence, such as "not available on Wayland".
  std::string message() const;
};

// The extensions the capture, input, window and display layers rely on. X-Resource names the
// process behind a window; DPMS switches the display off. A request of an extension the server
// lacks ends the whole connection in libxcb, so callers ask has() before sending one.
enum class XExtension { xtest, shm, damage, xfixes, randr, composite, res, dpms };
// The protocol name of an extension ("XTEST", "MIT-SHM", ...).
std::string_view extensionName(XExtension extension);

// The one connection owner of the X layer: opens a display, checks and initialises the
// extensions once, and answers the RandR monitor query. Capture, input, windows and displays each
// hold a connection of their own or share one through a shared_ptr; XCB itself is thread-safe,
// and this class keeps no mutable state after open but the monitors it keeps once asked to
// (watchMonitors), which a mutex guards.
class XConnection {
 public:
  template <typename T>
  using Result = std::variant<T, XUnavailable>;

  // The session's display ($DISPLAY). Under Wayland this is "not available".
  static Result<std::unique_ptr<XConnection>> openSession();
  // A named display such as ":3", used as given (a test server, a headless host's own server).
  static Result<std::unique_ptr<XConnection>> open(const std::string& displayName);

  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  const std::string& displayName() const { return displayName_; }
  bool has(XExtension extension) const;
  // The first of `extensions` that the server lacks, as a failure; nothing when all are there.
  std::optional<XUnavailable> require(std::initializer_list<XExtension> extensions) const;

  // The active monitors, in RandR's order; the whole screen as one monitor when the server has
  // no RandR 1.5 monitors. Empty only when the connection has failed. Asks the server each time,
  // unless watchMonitors() was called: then the last answer serves until noteEvent() sees the
  // server say that the monitors may have changed.
  std::vector<Monitor> monitors() const;
  // For a connection whose owner reads its events and hands each to noteEvent(): asks for every
  // notification that the monitors may have changed (RandR's, and the root window's
  // ConfigureNotify, the only word of a monitor a client defined or removed), so that
  // monitors() need not ask the server per call (a pointer move). Nothing without RandR.
  void watchMonitors();
  // An event read on this connection, by its response type: a RandR change notification or a
  // ConfigureNotify makes the kept monitors stale.
  void noteEvent(std::uint8_t responseType);

  // False once the server has gone away or the stream broke.
  bool healthy() const;

  // Frees every event queued for this connection. A connection that selects no events still gets
  // what X sends every client (MappingNotify after any keyboard mapping change, the errors of
  // unchecked requests); one that never reads events calls this where it is used, so that they
  // cannot pile up in libxcb. Returns how many there were.
  std::size_t discardEvents() const;

  // For the platform layer's own XCB code.
  xcb_connection_t* raw() const { return connection_; }
  std::uint32_t root() const { return root_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }

 private:
  XConnection(xcb_connection_t* connection, std::string displayName, int screen);

  xcb_connection_t* connection_;
  std::string displayName_;
  std::uint32_t root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  std::uint32_t extensionMask_ = 0;
  bool randrMonitors_ = false;
  bool clientIds_ = false;
  // RandR's first event number, once watchMonitors() selected its notifications.
  std::optional<std::uint8_t> randrEvents_;
  // The monitors kept while watched; nothing when they must be read again.
  mutable std::mutex monitorsMutex_;
  mutable std::optional<std::vector<Monitor>> keptMonitors_;

  std::vector<Monitor> readMonitors() const;
};

}  // namespace tessaranth
