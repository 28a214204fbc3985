#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop_layer.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The desktop layer on X11, over EWMH. It holds its own X connection and runs its own thread,
// which reads the server's events (PropertyNotify on the root window, on every client and on the
// window manager's check window), re-reads what changed through Ewmh, publishes the model and
// sends the requests with the server's time. So no caller waits for the X server, except for
// places(), which reads on the caller's thread over the same connection. Without a window
// manager the model stays empty, with one log line; a manager that starts or goes later is
// noticed. Thread-safe; destroying the layer stops its thread.
class XDesktopLayer final : public DesktopLayer {
 public:
  // One log line, such as "desktop: no window manager runs ..."; called on the layer's thread.
  using Log = std::function<void(std::string_view line)>;
  using Result = XConnection::Result<std::shared_ptr<XDesktopLayer>>;

  // The session's display: "not available on Wayland" under Wayland, or another XUnavailable.
  // Connecting waits for the server, so owners open the layer on a worker queue.
  static Result openSession(Log log);
  // A named display such as ":3".
  static Result open(const std::string& displayName, Log log);

  XDesktopLayer(std::unique_ptr<XConnection> connection, Log log);
  ~XDesktopLayer() override;
  XDesktopLayer(const XDesktopLayer&) = delete;
  XDesktopLayer& operator=(const XDesktopLayer&) = delete;

  std::shared_ptr<const DesktopModel> model() const override;
  Token observe(Executor& queue, std::function<void()> changed) override;
  void unobserve(Token token) override;
  std::vector<std::optional<WindowPlace>> places(
      const std::vector<std::uint32_t>& windows) override;
  bool activate(std::uint32_t window) override;
  bool showDesktop(std::uint32_t index) override;
  bool iconify(std::uint32_t window) override;
  bool close(std::uint32_t window) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
