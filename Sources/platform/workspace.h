#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/app_identity.h"
#include "platform/desktop_layer.h"
#include "platform/desktop_model.h"
#include "platform/x_connection.h"
#include "platform/x_properties.h"

namespace tessaranth {

// One running app: a process that owns managed top-level windows.
struct WorkspaceApp {
  std::int32_t pid = 0;
  // When the process started, in clock ticks after boot (/proc/<pid>/stat): the launch order.
  // 0 when its stat line cannot be read.
  std::uint64_t startTime = 0;
  std::string executable;  // empty when unreadable
  std::string comm;
  WmClass wmClass;  // of its oldest window that has one
  AppIdentity identity;
  // One of its windows is NORMAL, or DIALOG without WM_TRANSIENT_FOR, and not skip-taskbar.
  bool regular = false;
  // Never true on X11: hiding an app iconifies its windows instead.
  bool hidden = false;
  std::vector<std::uint32_t> windows;  // its clients in _NET_CLIENT_LIST order

  bool operator==(const WorkspaceApp&) const = default;
};

// The running apps at one moment, with the desktop model they were read from.
struct WorkspaceSnapshot {
  bool windowManager = false;
  std::vector<WorkspaceApp> apps;     // in the order of their oldest window
  std::optional<std::int32_t> front;  // the owner of _NET_ACTIVE_WINDOW
  std::shared_ptr<const DesktopModel> desktop = std::make_shared<DesktopModel>();

  const WorkspaceApp* app(std::int32_t pid) const;
};

// A change of the running apps, as the Mac's workspace notifications report them.
struct WorkspaceEvent {
  enum class Kind {
    launched,        // a process's first managed window appeared
    terminated,      // its last one went
    activated,       // it came to own _NET_ACTIVE_WINDOW
    desktopChanged,  // _NET_CURRENT_DESKTOP changed (pid 0)
    // The apps were read afresh (the first read, or a window manager came or went): the list
    // changed, but none of the events above says how, since nothing of it just happened (pid 0).
    reloaded,
  };
  Kind kind = Kind::launched;
  std::int32_t pid = 0;
  bool operator==(const WorkspaceEvent&) const = default;
};

// The running apps of this desktop (the Mac's shared workspace): who they are, which is in
// front, and the events of their coming and going. This process's own windows never count. The
// real one is DesktopWorkspace; tests use FakeWorkspace. Thread-safe: snapshot() never waits.
class Workspace {
 public:
  using Token = std::size_t;
  using Observer = std::function<void(const WorkspaceEvent&)>;

  virtual ~Workspace() = default;

  // Why the workspace is always empty: the X layer's failure, such as "not available on
  // Wayland". Nothing while X serves (with or without a window manager).
  virtual std::optional<XUnavailable> unavailable() const = 0;
  // The latest apps. Events are told after the snapshot that shows them.
  virtual std::shared_ptr<const WorkspaceSnapshot> snapshot() const = 0;
  // Each event runs `observer` on `queue`, in order. `queue` must outlive the observation; after
  // unobserve() (or the workspace's end) nothing more is queued, but what was queued still runs.
  // `queue` must queue the call, not run it inline.
  virtual Token observe(Executor& queue, Observer observer) = 0;
  virtual void unobserve(Token token) = 0;
  // The desktop layer underneath, for requests and geometry; null when unavailable.
  virtual std::shared_ptr<DesktopLayer> desktop() const = 0;
};

}  // namespace tessaranth
