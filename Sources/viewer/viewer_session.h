#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/published.h"
#include "base/timer_handle.h"
#include "files/file_center.h"
#include "host/host_identity.h"
#include "host/host_state.h"
#include "platform/picture_sink.h"
#include "session/clipboard_content.h"
#include "session/input_action.h"
#include "stream/cursor_capture.h"
#include "stream/display_mode.h"
#include "viewer/host_caps.h"
#include "viewer/host_system.h"
#include "viewer/remote_audio.h"
#include "viewer/remote_video.h"
#include "viewer/session_link.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_link_state.h"
#include "viewer/viewer_store.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/pairing_store.h"
#include "wire/user_defaults.h"

namespace tessaranth {

// The model of one open viewer: one paired host seen in one viewer window. It owns the link to
// the host (behind SessionLink), the video decoder, the sound player and a file centre of its
// own, wires their callbacks to itself, and publishes everything the viewer window shows. It
// introduces itself to the host once per link (client information, the files hello), keeps the
// host's capabilities, name, system, status, cursor and clipboard, keeps the bar's readout from
// a one-second tick and reports it to the host every fifth second, and carries the clipboard,
// dropped files and short notices.
//
// Queues: lives on the main queue; every published property, setter and operation runs there.
// record() runs on the link's queue: video, audio and file records go on from there directly,
// every change of the session's own state hops to the main queue in arrival order. The link's
// onOnline and onOffline arrive on its queue and hop too. Every callback the session installs
// holds it weakly and does nothing once it is gone.
//
// Lifecycle: make() (nothing runs) → start() (the link and the tick) → stop() (for good: the
// host is told, the sound stops, the tick ends). The controller makes a new session when the
// host is opened again.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
 public:
  // The bar's live stream figures. Equal field by field, so an unchanged readout redraws nothing.
  struct Readout {
    double rttMs = 0;   // the link's smoothed round trip
    int latencyMs = 0;  // capture to display, from the last second that had frames
    int p95Ms = 0;      // its 95th percentile, likewise
    int fps = 0;        // frames shown in the last statistics period
    int width = 0;      // picture size in pixels
    int height = 0;
    std::string codec;  // as the decoder names it; "" before the first statistics
    double mbps = 0;    // received megabits per second over the link

    bool operator==(const Readout&) const = default;
  };

  // The window's picture area in pixels, its dots per inch, its backing scale and the refresh
  // rate, as the window reports them; read by the client information and the settings.
  struct Viewport {
    int w = 1600;
    int h = 1000;
    int dpi = 220;
    double scale = 2.0;
    int fps = 60;

    bool operator==(const Viewport&) const = default;
  };

  static constexpr Duration kTick = std::chrono::seconds(1);
  // A host that sends no information is introduced to this long after the link came online.
  static constexpr Duration kIntroductionFallback = std::chrono::seconds(3);
  static constexpr Duration kUnlockResultLife = std::chrono::seconds(6);
  // While the picture should stream, this long without a word from the host makes the link
  // quiet; the link's own rule ends it after 6 s. Checked this often.
  static constexpr Duration kQuietAfter = std::chrono::seconds(2);
  static constexpr Duration kQuietCheck = std::chrono::milliseconds(250);
  // Telemetry and the performance line go out on every fifth tick.
  static constexpr int kTelemetryEvery = 5;
  static constexpr double kNoFilesNoticeSeconds = 6;
  static constexpr double kNotSentNoticeSeconds = 8;
  static constexpr double kClipboardNotSentNoticeSeconds = 8;
  // A longer unlock password is not sent.
  static constexpr std::size_t kMaxPasswordBytes = 1024;

  struct Dependencies {
    std::shared_ptr<Executor> main;
    // The link to this host; the session sets its callbacks.
    std::shared_ptr<SessionLink> link;
    std::shared_ptr<RemoteVideo> video;
    std::shared_ptr<RemoteAudio> audio;
    // This viewer's own file centre; the session sets its callbacks.
    std::shared_ptr<FileCenter> files;
    std::shared_ptr<ViewerStore> store;
    // This computer's host identity, sent as "hostId".
    std::shared_ptr<PairingStore> pairing;
    // The host side's published state, for the hall of mirrors; null: never.
    std::shared_ptr<HostState> hostState;
    // Shared by every viewer of the process (makePasteboard()).
    std::shared_ptr<Pasteboard> pasteboard;
    // "viewerAudio" and "viewerShortcuts".
    std::shared_ptr<UserDefaults> defaults;
    HostIdentity identity;
    std::string model = "computer";
    bool alwaysVisible = false;

    // The product's, around a link the caller made for `host`: a RemoteVideo on its own queue,
    // a RemoteAudio, a file centre of FileCenter::Dependencies::system (never pasting, never
    // setting the clipboard), this process's identity and model, TESSARANTH_VIEWER_ALWAYS_VISIBLE.
    static Dependencies system(
        std::shared_ptr<Executor> main, const ViewerHost& host, std::shared_ptr<SessionLink> link,
        std::shared_ptr<ViewerStore> store, std::shared_ptr<PairingStore> pairing,
        std::shared_ptr<HostState> hostState, std::shared_ptr<Pasteboard> pasteboard,
        std::shared_ptr<UserDefaults> defaults, std::shared_ptr<ArrivalAnnouncer> announcer);
  };

  // The pasteboard of every viewer in this process: the X CLIPBOARD, or with TESSARANTH_NO_INPUT
  // one in memory private to the process (so such a process never touches the user's
  // clipboard); the in-memory one also when no X display opens. Make one and share it.
  static std::shared_ptr<Pasteboard> makePasteboard();
  // This computer's model for the client information: the firmware's name, else "computer".
  static std::string currentModel();

  // Builds the session for one stored host and wires everything; starts nothing. Main queue.
  static std::shared_ptr<ViewerSession> make(const ViewerHost& host, Dependencies dependencies);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Published state (main queue). The window writes `capturing`; `displayMode`, `audio` and
  // `shortcuts` change through their setters only.
  Published<std::string> name;
  Published<HostSystem> system;
  Published<std::optional<bool>> takesFiles;  // none: the host has not said
  Published<ViewerLinkState> state;
  Published<Readout> readout;
  Published<bool> relayed{false};
  // The link's attempts go through the relay too (SessionLink::triesRelay), as of its last state.
  Published<bool> triesRelay{true};
  Published<DisplayMode> displayMode{DisplayMode::mirror};
  Published<bool> audio{false};
  Published<bool> shortcuts{false};
  Published<bool> capturing{false};
  Published<bool> locked{false};
  Published<std::optional<std::string>> hostMessage;
  Published<std::optional<std::string>> notice;
  Published<bool> hallOfMirrors{false};
  Published<std::vector<FileCenter::Item>> transfers;
  Published<std::optional<std::string>> unlockResult;
  Published<bool> hasPicture{false};
  Published<std::optional<CursorShape>> cursor;  // PNG checked; the window makes its cursor
  Published<bool> cursorVisible{true};
  Published<ScreenSize> videoSize;
  // Online with the picture on (the window shows it), yet nothing came from the host for
  // kQuietAfter: the picture may be frozen although the link still counts as up.
  Published<bool> quiet{false};
  // This computer's clipboard on its way to the host, as of the last tick: how much of it the
  // host has; nothing while none is on its way (or a drop cut it off and it waits for the link).
  Published<std::optional<SessionLink::Upload>> clipboardUpload;

  // Starts the link and the one-second tick.
  void start();
  // For good: releases held input, stops the link telling the host, stops the sound and the tick.
  void stop();

  // The window's facts.
  void visibilityChanged(bool visible);
  void setKey(bool key);
  // Stored; the window calls pushSettings() itself when the rate or the scale changed.
  void setViewport(Viewport viewport);
  // Releases every key and button held towards the host; called by stop().
  void setReleaseInput(std::function<void()> releaseInput);

  // Sends the password when online, not empty and at most kMaxPasswordBytes.
  void unlock(const std::string& password);
  // Asks the host for one of its named actions, when online.
  void action(InputAction action);
  // The bar's settings. A new display mode sends the settings; audio and shortcuts are stored in
  // the user defaults on every set; audio also sends the settings (and off stops the sound).
  void setDisplayMode(DisplayMode mode);
  void setAudio(bool on);
  void setShortcuts(bool on);

  // One record from the host, on the link's queue.
  void record(std::uint8_t type, Bytes payload);

  // The client information, once per link; the stream settings; the settings when online.
  void introduce();
  JsonValue settingsJSON() const;
  void pushSettings();

  // The one-second tick; the decoder's statistics.
  void tick();
  // Whether the link is quiet now (see `quiet`); every kQuietCheck while started.
  void checkQuiet();
  void videoStats(const RemoteVideo::Stats& stats);

  // This computer's clipboard to the host (window became key); the host's to this computer
  // (window resigned key); whether a file drag is refused (with a notice); dropped files; a
  // notice shown for `seconds`.
  void pushClipboard();
  // The person stops this computer's clipboard on its way: it is not sent, nor sent again.
  void stopClipboard();
  void applyHostClipboard();
  bool refusesFiles();
  void sendFiles(const std::vector<std::filesystem::path>& files);
  void showNotice(std::string text, double seconds);

  // Main queue.
  const std::string& hostId() const { return hostId_; }
  const HostCaps& caps() const { return caps_; }
  const Viewport& viewport() const { return viewport_; }
  bool visible() const { return visible_; }
  bool isKey() const { return isKey_; }
  SessionLink& link() const { return *link_; }
  const std::shared_ptr<RemoteVideo>& video() const { return video_; }
  const std::shared_ptr<RemoteAudio>& audioOut() const { return audioOut_; }
  const std::shared_ptr<FileCenter>& files() const { return files_; }
  // The clipboard this session exchanges with the host (shared by every viewer of the process).
  const std::shared_ptr<Pasteboard>& pasteboard() const { return pasteboard_; }

  // Use make(); public for std::make_shared.
  struct Token {};
  ViewerSession(Token, const ViewerHost& host, Dependencies dependencies);

 private:
  void wire();
  void linkState(const ViewerLinkState& state);
  void online();
  void offline();
  void onMain(std::function<void(ViewerSession&)> work);
  void send(MsgType type, Bytes payload);
  // Main-queue parts of the dispatch.
  void hostInformed(HostCaps caps, std::optional<std::string> name, HostSystem system);
  void status(const JsonValue& status);
  void setHostClipboard(std::optional<std::string> text, std::optional<Bytes> image);
  // Sends this computer's clipboard record and keeps it until the host has it whole.
  void sendClipboard(MsgType type, Bytes payload);
  // The link said whether the clipboard record `serial` reached the host.
  void clipboardSettled(std::uint64_t serial, bool reached);
  // Once the link is back: the clipboard a drop cut off goes again.
  void resendCutClipboard();
  // The link ended for good: a clipboard not yet through is not sent, and the person is told.
  void clipboardLost();

  const std::shared_ptr<Executor> main_;
  const std::shared_ptr<SessionLink> link_;
  const std::shared_ptr<RemoteVideo> video_;
  const std::shared_ptr<RemoteAudio> audioOut_;
  const std::shared_ptr<FileCenter> files_;
  const std::shared_ptr<ViewerStore> store_;
  const std::shared_ptr<PairingStore> pairing_;
  const std::shared_ptr<HostState> hostState_;
  const std::shared_ptr<Pasteboard> pasteboard_;
  const std::shared_ptr<UserDefaults> defaults_;
  const HostIdentity identity_;
  const std::string model_;
  const bool alwaysVisible_;
  const std::string hostId_;

  // Main queue.
  HostCaps caps_;
  Viewport viewport_;
  bool visible_ = true;
  bool isKey_ = false;
  std::optional<std::string> pendingHostText_;
  std::optional<Bytes> pendingHostImage_;
  std::int64_t syncedChange_ = -1;
  // This computer's last clipboard record until the host has all of it: one that a dropped link
  // cut off (`cut`) goes again once the link is back, unless a newer copy replaced it first.
  struct ClipboardOnItsWay {
    MsgType type;
    Bytes payload;
    std::uint64_t serial = 0;
    bool cut = false;
  };
  std::optional<ClipboardOnItsWay> clipboardOnItsWay_;
  std::uint64_t clipboardSerial_ = 0;
  ScopedTimer timer_;
  ScopedTimer quietTimer_;
  std::int64_t ticks_ = 0;
  ScopedTimer noticeWork_;
  std::optional<Published<std::optional<HostLink>>::Token> hostLinkToken_;
  std::pair<int, int> lastLatency_{0, 0};
  // The decoder the statistics name last, for the telemetry.
  std::string decoder_ = "FFmpeg";
  bool introduced_ = false;
  std::int64_t links_ = 0;
  std::function<void()> releaseInput_ = [] {};
};

}  // namespace tessaranth
