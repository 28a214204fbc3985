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
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/jpeg_encoder.h"
#include "platform/pixel_buffer.h"
#include "platform/window_capture.h"
#include "platform/workspace.h"
#include "platform/x11_displays.h"
#include "services/app_actions.h"
#include "services/desktops.h"
#include "services/thumb_pacer.h"
#include "services/window_icon_keys.h"
#include "services/window_list.h"
#include "services/windows_msg.h"
#include "services/windows_port.h"
#include "session/app_window_locator.h"
#include "session/service_link.h"
#include "stream/window_stream.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/log.h"
#include "wire/msg_type.h"
#include "wire/paced_log.h"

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
// Pictures: each listed window has one small JPEG (a grid picture), and a subscriber may ask for
// a large one of one window ("peek"). Up to twelve visible windows stream their pictures live
// (WindowStream, a frame only when the pixels changed); the others are captured one at a time on
// a schedule (2 s for the focused window, 4 s in view, 20 s elsewhere, minimized never, backing
// off to 120 s after failures), under a budget of 12 captures and then 2 a second, two at a
// time. Each picture takes the next sequence number, by which a returning peer names the
// pictures it holds. A subscriber gets the pictures it lacks, the large one first, paced by a
// bucket whose rate and link backlog limit drop while video streams and drop further on a relayed
// link.
//
// Queues: every field lives on the windows queue ("tessaranth.windows"), where the tick, the
// builds and the workspace's events run; handle(), remove() and setLinked() come from the main
// queue and hop there in arrival order. Each build takes its snapshot of the apps and screens on
// the main queue and reads the window manager's clients on the windows queue. Single captures
// and the streams' pictures are taken, and stream pictures compressed, on the frames queue
// ("tessaranth.windows.frames"); results hop back to the windows queue, never waiting for it.
// Time is the windows queue's clock (monotonic). Every timer, hop, observer and stream handler
// holds the service weakly.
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
    // Window pictures: the one capture of window pixels and the maker of window streams over it,
    // both used on `frames` ("tessaranth.windows.frames"). Without `frames` and `capture` no
    // window is captured; without `streams` none streams, and visible windows are captured too.
    std::shared_ptr<Executor> frames;
    std::shared_ptr<WindowCapture> capture;
    WindowStreamFactory streams;
    // Window actions: bringing an app forward and waiting for it (on `main`), and the stream's
    // follow of a window that came forward (on the locator's queue). Without `actions` an app
    // that did not take the focus request counts as not in front; without `locator` the stream
    // never follows.
    std::shared_ptr<AppActions> actions;
    std::shared_ptr<AppWindowLocator> locator;
    // Whether peer input is switched off (actions are then only logged); defaults to
    // Session::inputDisabled().
    std::function<bool()> inputDisabled;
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
    ThumbPacer pacer;                                                 // its picture bytes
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

  // The `--windows` report: the service lists every window once, pictures each that can be
  // pictured one after another, then optionally streams the visible ones; each line goes to
  // `print` (on the windows queue), and `end` runs once when the report is done.
  struct DebugReport {
    std::function<void(const std::string& line)> print;
    std::function<void()> end;
    // TESSARANTH_WINDOWS_STREAM (parseStreamSeconds); nothing: no streaming phase.
    std::optional<double> streamSeconds;
    // The process's processor seconds (processorSeconds() in production).
    std::function<double()> cpu;
  };
  // Starts the report; any thread. The service is made for it alone and is not subscribed to.
  void debugRun(DebugReport report);
  // The report's first line; its words are a fixed developer format.
  static std::string debugFirstLine(bool accessibility, bool screenRecording, bool spaces,
                                    bool focus);
  // A TESSARANTH_WINDOWS_STREAM value: a finite decimal number of seconds above 0 and below a
  // day; nothing otherwise.
  static std::optional<double> parseStreamSeconds(const char* value);
  // User plus system processor time of this process, in seconds.
  static double processorSeconds();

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
  // Ends the redirection of windows the service no longer pictures.
  void release(std::vector<std::uint32_t> windows);

  // Window pictures.
  // Starts the large and grid captures that are due.
  void captureDue(MonoTime now);
  // Sends each subscriber the pictures it lacks, within its pacing.
  void sendPictures(MonoTime now);
  // Opens, moves or closes (id 0) a subscriber's large picture.
  void peek(const std::shared_ptr<ServiceLink>& link, const WindowRequest& request);
  // Pictures of the desktop now showing for the next subscriber, after a warm-up build.
  void warmCapture();
  // Takes one picture of `window` at most `width` wide on the frames queue; the caller has put it
  // in `capturing_` (or `capturingPeek_`).
  void capture(const WindowInfo& window, std::int64_t width, bool peek);
  void captured(const WindowInfo& window,
                const WindowCapture::Result<std::shared_ptr<const PixelBuffer>>& result,
                std::int64_t width, bool peek, MonoTime started);
  // Stores a new picture of `window` under the next sequence number.
  void store(std::map<std::uint32_t, Thumb>& table, std::uint32_t window, std::uint64_t hash,
             Bytes jpeg, std::int64_t width, std::int64_t height, std::int64_t asked);
  // The grid width: the widest subscriber's, 560 without one.
  std::int64_t gridWidth() const;
  const WindowInfo* listedWindow(std::uint32_t id) const;
  double scaleOf(std::uint32_t id) const;
  // In view: on screen, neither minimized nor hidden.
  static bool visible(const WindowInfo& window);

  // Window streams.
  // Starts, reshapes and stops the grid and large streams.
  void arrangeStreams();
  WindowStream::Shape streamShape(const WindowInfo& window, std::int64_t width,
                                  double interval) const;
  // Starts `stream` (already in its table) with handlers that reach the service weakly; its
  // pictures are made for `width`.
  void startStream(const std::shared_ptr<WindowStream>& stream, bool peek, std::int64_t width);
  void streamFrame(const std::weak_ptr<WindowStream>& stream, bool peek, std::int64_t width,
                   std::uint64_t hash, Bytes jpeg, std::int64_t pictureWidth,
                   std::int64_t pictureHeight, double encodeMs);
  void streamStopped(const std::weak_ptr<WindowStream>& stream, bool peek,
                     const std::optional<WindowCaptureError>& error);
  void streamFailed(const std::weak_ptr<WindowStream>& stream, bool peek,
                    const WindowCaptureError& error);

  // The diagnostics.
  void debugListed();
  void debugNext();
  // One finished capture: whether a picture came.
  void debugCaptured(const WindowInfo& window, bool pictured);
  void debugStream(double seconds);
  // Window actions: one request's values, carried from step to step.
  struct Action;
  // Main queue.
  void act(const std::shared_ptr<ServiceLink>& link, MsgType type, const WindowRequest& request);
  // Windows queue.
  void closeSteps(const std::shared_ptr<Action>& action);
  void goSteps(const std::shared_ptr<Action>& action);
  void goSpaceShown(const std::shared_ptr<Action>& action, bool found, Desktops::SpaceSwitch space);
  // Raises and focuses the window when it is a managed client of the action's process.
  void raise(const Action& action);
  // Main queue.
  void frontSteps(const std::shared_ptr<Action>& action);
  void finish(const std::shared_ptr<Action>& action, bool front);
  void follow(const Action& action);
  // Sends the one `appResult`, then asks for a fresh list when anybody subscribes.
  void reply(const Action& action, bool ok, bool logged, std::optional<std::string> message);
  // Whether `window` is a managed client of process `pid` (the window's element).
  bool managed(std::int32_t pid, std::uint32_t window) const;

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<Executor> queue_;
  const std::shared_ptr<Workspace> workspace_;
  const std::function<std::vector<XDisplayOutput>()> outputs_;
  const std::optional<std::string> noPictures_;
  const std::function<void(std::string, std::string)> noteIcon_;
  const std::int32_t ownPid_;
  const std::optional<std::int32_t> testPid_;
  const std::shared_ptr<Executor> frames_;
  const std::shared_ptr<WindowCapture> capture_;
  const WindowStreamFactory makeStream_;
  const std::shared_ptr<AppActions> actions_;
  const std::shared_ptr<AppWindowLocator> locator_;
  const std::function<bool()> inputDisabled_;
  // Compresses the streams' pictures; used on the frames queue only.
  const std::shared_ptr<JpegEncoder> frameJpeg_;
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
  std::set<std::uint32_t> capturing_;      // grid captures in flight
  std::set<std::uint32_t> capturingPeek_;  // large captures in flight
  ThumbPacer captureBudget_;
  std::uint32_t seq_ = 0;  // the last picture's sequence number
  JpegEncoder jpeg_;       // the single captures'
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
  DebugReport debug_;
  std::vector<WindowInfo> debugQueue_;
  double debugCpu_ = 0;
  std::int64_t debugBytes_ = 0;
  std::shared_ptr<ServiceLink> debugLink_;  // the streaming phase's subscriber
  // A peer decides how often it subscribes and leaves: those lines, and the summary each leaving
  // writes, are paced per kind.
  enum LineKind { subscribedLine, unsubscribedLine, summaryLine };
  PacedLog lines_{*queue_, 3};
  // The verbose line of each list sent: a subscription asks for a list at once.
  PacedLog listLines_{*queue_, 1, [](std::string_view line) { Log::debug(line); }};
};

}  // namespace tessaranth
