#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/workspace.h"
#include "platform/x11_displays.h"
#include "services/desktops.h"
#include "services/window_icon_keys.h"
#include "services/window_list.h"
#include "services/windows_msg.h"
#include "services/windows_port.h"
#include "session/service_link.h"
#include "stream/window_stream.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth {

// The host's service for the windows of this computer, seen from linked peers: it keeps the
// peers that subscribed, rebuilds the window list (WindowList) when something changed, sends each
// subscriber the list when its bytes differ from the last one that subscriber got, keeps the
// picture schedule of the listed windows, and routes the window requests. A list is rebuilt 0.15 s
// after an app or desktop event, at most once a second when what is on screen changed (a cheap
// signature of the windows in view, polled each second), and at least every 10 s while anybody
// subscribes; requests that come while a build runs collapse into one more build 0.3 s after it.
// When the last subscriber leaves, the list and pictures stay for a returning one; they are
// dropped 300 s after nobody subscribes and no client is linked. While a client stays linked
// without subscribing, a desktop change warms the list up a second later.
//
// Queues: every field lives on the windows queue ("tessaranth.windows"), where the tick, the
// builds and the workspace's events run; handle(), remove() and setLinked() come from the main
// queue and hop there in arrival order. Each build takes its snapshot of the apps and screens on
// the main queue and reads the window manager's clients on the windows queue. Time is the
// windows queue's clock (monotonic). Every timer, hop and observer holds the service weakly.
class WindowsService final : public WindowsPort,
                             public std::enable_shared_from_this<WindowsService> {
 public:
  struct Dependencies {
    std::shared_ptr<Executor> main;
    // "tessaranth.windows": the service's state.
    std::shared_ptr<Executor> queue;
    std::shared_ptr<Workspace> workspace;
    // The RandR outputs, read on the main queue for each build; empty: no screens.
    std::function<std::vector<XDisplayOutput>()> outputs;
    // Why windows cannot be pictured (a server without Composite): the listed windows then get
    // no capture handles. Nothing when they can.
    std::optional<std::string> noPictures;
    // A list names an icon key with the file its icon comes from (AppsService::noteIcon); any
    // thread. May be empty.
    std::function<void(std::string key, std::string path)> noteIcon;
    // Windows of this process are never listed; 0: the calling process.
    std::int32_t ownPid = 0;
    // TESSARANTH_TEST_WINDOW_PID, for the window actions (parseTestPid).
    std::optional<std::int32_t> testPid;
  };

  // One subscribed peer.
  struct Subscriber {
    std::weak_ptr<ServiceLink> link;
    bool relayed = false;
    std::int64_t width = 0;                                      // grid picture width, clamped
    std::optional<std::pair<std::uint32_t, std::int64_t>> peek;  // large picture: window, width
    std::optional<Bytes> lastList;                // the `windowsList` payload last sent to it
    std::map<std::uint32_t, std::uint64_t> sent;  // window to the hash of the picture it holds
    std::optional<std::pair<std::uint32_t, std::uint64_t>> sentPeek;  // window and hash
  };

  // One picture of a window.
  struct Thumb {
    std::uint64_t hash = 0;
    Bytes jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t seq = 0;
    std::int64_t asked = 0;  // the width it was made for
    MonoTime at{};
  };

  // The cost counters, from the first subscription after a stop to the next stop.
  struct Stats {
    std::int64_t lists = 0;
    double listMs = 0;
    std::int64_t captures = 0;
    double captureMs = 0;
    std::int64_t failed = 0;
    std::int64_t streams = 0;
    std::int64_t frames = 0;
    std::int64_t encodes = 0;
    double encodeMs = 0;
    std::int64_t unchanged = 0;
    std::int64_t thumbsSent = 0;
    std::int64_t bytesSent = 0;
    MonoTime since{};
  };

  static constexpr Duration kTick = std::chrono::milliseconds(250);
  static constexpr Duration kEventDelay = std::chrono::milliseconds(150);
  static constexpr Duration kAgainDelay = std::chrono::milliseconds(300);
  static constexpr Duration kPollInterval = std::chrono::seconds(1);
  static constexpr Duration kRebuildInterval = std::chrono::seconds(10);
  static constexpr Duration kDropDelay = std::chrono::seconds(300);
  static constexpr Duration kWarmDelay = std::chrono::seconds(1);
  static constexpr std::int64_t kDefaultWidth = 560;
  static constexpr std::int64_t kMinWidth = 240;
  static constexpr std::int64_t kMaxWidth = 800;

  // Creates the service and observes the workspace. Throws std::invalid_argument without main,
  // queue or workspace.
  static std::shared_ptr<WindowsService> make(Dependencies dependencies);
  ~WindowsService() override;
  WindowsService(const WindowsService&) = delete;
  WindowsService& operator=(const WindowsService&) = delete;

  // WindowsPort; main queue.
  void handle(const std::shared_ptr<ServiceLink>& link, MsgType type,
              const JsonValue& request) override;
  void remove(const ServiceLink& link) override;
  void setLinked(bool linked) override;

  // The grid picture width of a subscription: clamped to 240..800, 560 when none was asked.
  static std::int64_t pictureWidth(std::optional<std::int64_t> asked);
  // A TESSARANTH_TEST_WINDOW_PID value: a decimal 32-bit integer with an optional sign; nothing
  // for null or anything else.
  static std::optional<std::int32_t> parseTestPid(const char* value);
  // The summary line of the counters at `now`.
  static std::string costLine(const Stats& stats, MonoTime now);

  // Use make(); public for std::make_shared.
  struct Token {};
  WindowsService(Token, Dependencies dependencies);

 private:
  // Lets tests look at and seed the state on the windows queue.
  friend struct WindowsServicePeer;

  // What a build reads on the main queue.
  struct Snapshot {
    std::map<std::int32_t, WindowList::AppSnap> apps;
    std::optional<std::int32_t> front;
    std::vector<WindowList::ScreenSnap> screens;
  };

  void start();
  static Snapshot takeSnapshot(Workspace& workspace,
                               const std::function<std::vector<XDisplayOutput>()>& outputs);
  MonoTime now() const { return queue_->clock().now(); }

  // On the windows queue.
  void subscribe(const std::shared_ptr<ServiceLink>& link, std::int64_t width,
                 const std::vector<std::pair<std::uint32_t, std::uint32_t>>& have);
  void unsubscribe(const std::string& id, const std::string& remote, bool quiet);
  void removeLink(const std::string& id);
  void workspaceChanged(const WorkspaceEvent& event);
  // Asks the tick for a build `after` from now, unless one is asked for earlier.
  void refreshSoon(Duration after);
  void tick();
  void refreshList();
  void listed(const Snapshot& snapshot, MonoTime started);
  void build(const Snapshot& snapshot, MonoTime started);
  // The picture schedule after a build: a new window, or one whose shape key changed, is due at
  // once; a window that left the list loses its pictures, schedule and marks.
  void schedule(const std::vector<WindowInfo>& windows, MonoTime now);
  // Sends the list to each subscriber whose last copy differs.
  void send(MonoTime started);
  void stop();
  void dropSoon();
  void spaceChanged();

  // The neighbours' steps: window pictures and streams, window actions and the diagnostics.
  void captureDue(MonoTime now);
  void sendPictures(MonoTime now);
  void peek(const std::shared_ptr<ServiceLink>& link, const WindowRequest& request);
  void warmCapture();
  void arrangeStreams();
  void debugListed();
  // Main queue.
  void act(const std::shared_ptr<ServiceLink>& link, MsgType type, const WindowRequest& request);

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> queue_;
  const std::shared_ptr<Workspace> workspace_;
  const std::function<std::vector<XDisplayOutput>()> outputs_;
  const std::optional<std::string> noPictures_;
  const std::function<void(std::string, std::string)> noteIcon_;
  const std::int32_t ownPid_;
  const std::optional<std::int32_t> testPid_;
  const Desktops desktops_;
  std::optional<Workspace::Token> observer_;

  // On the windows queue.
  std::map<std::string, Subscriber> subscribers_;
  std::vector<WindowInfo> windows_;
  std::vector<WindowDisplayInfo> displays_;
  // The capture handles of the listed windows: on X11 their own ids.
  std::set<std::uint32_t> handles_;
  std::map<std::uint32_t, double> scales_;
  std::map<std::uint32_t, Thumb> thumbs_;
  std::map<std::uint32_t, Thumb> peeks_;
  std::map<std::uint32_t, std::shared_ptr<WindowStream>> streams_;
  std::map<std::uint32_t, std::shared_ptr<WindowStream>> peekStreams_;
  std::set<std::uint32_t> noStream_;
  std::map<std::uint32_t, MonoTime> due_;
  std::map<std::uint32_t, MonoTime> peekDue_;
  std::map<std::uint32_t, int> failures_;
  std::map<std::uint32_t, std::string> shapes_;
  TimerHandle timer_;
  bool listing_ = false;
  bool listAgain_ = false;
  MonoTime lastListAt_{};
  MonoTime lastPollAt_{};
  std::uint64_t pollSignature_ = 0;
  std::optional<MonoTime> refreshAt_;
  WindowIconKeys iconKeys_;
  TimerHandle dropCache_;
  Stats stats_;
  bool clientLinked_ = true;
  bool warming_ = false;
  TimerHandle warmWork_;
  std::int64_t lastWidth_ = kDefaultWidth;
  std::int64_t debugPass_ = 0;
};

}  // namespace tessaranth
