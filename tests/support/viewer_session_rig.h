#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "session/memory_pasteboard.h"
#include "support/fake_video_decoding.h"
#include "support/file_center_rig.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/memory_viewer_keyring.h"
#include "support/scripted_session_link.h"
#include "support/temp_folder.h"
#include "support/video_payloads.h"
#include "viewer/viewer_session.h"
#include "wire/pairing_store.h"
#include "wire/user_defaults.h"

namespace tessaranth::test {

// One viewer session in virtual time, for the session's tests and the viewer window's: a
// scripted link, the video decoder on a manual queue decoding through the fake layer, muted
// sound, a file centre on manual queues with temporary folders, a viewer store holding the host,
// a pairing store, user defaults in a temporary file, the in-memory pasteboard and the host
// side's published state. Every queue runs on one manual clock when the test says.
class ViewerSessionRig {
 public:
  static constexpr const char* kHostId = "0123456789abcdef0123456789abcdef";

  struct Options {
    std::string name = "Studio";
    std::optional<std::string> os = std::nullopt;  // none: a Mac
    std::optional<std::string> desktop = std::nullopt;
    bool alwaysVisible = false;
    // Values already in the user defaults before the session is made.
    std::optional<bool> viewerAudio = std::nullopt;
    std::optional<bool> viewerShortcuts = std::nullopt;
    bool storeHost = true;
  };

  ViewerSessionRig();
  explicit ViewerSessionRig(Options options);
  ~ViewerSessionRig();

  // Runs every queue until none has work.
  void run();
  // Moves virtual time forward, running the queues at every deadline on the way.
  void advance(Duration d);

  // The link comes up (then the queues run), or goes down.
  void online(bool relayed = false);
  void offline();
  // A host record through the link, then the queues run.
  void deliver(std::uint8_t type, Bytes payload);
  void deliver(MsgType type, Bytes payload) { deliver(byteOf(type), std::move(payload)); }
  void deliver(MsgType type, const std::string& text) { deliver(type, bytesOf(text)); }
  // A video configuration and a key frame, so that the session has a picture.
  void picture();

  ViewerHost host;
  TempFolder folder;
  FileCenterRig files;  // owns the clock and the main queue
  std::shared_ptr<ManualClock> clock = files.clock;
  std::shared_ptr<ManualQueue> main = files.main;
  std::shared_ptr<ManualQueue> videoQueue;
  std::shared_ptr<ManualQueue> writer;
  std::shared_ptr<FakeVideoDecoding> decoding;
  std::shared_ptr<ScriptedSessionLink> link = std::make_shared<ScriptedSessionLink>();
  std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> store;
  std::shared_ptr<PairingStore> pairing;
  std::shared_ptr<HostState> hostState = std::make_shared<HostState>();
  HostIdentity identity{"Workstation", "2.4", 412};
  std::shared_ptr<ViewerSession> session;
};

// The payload of a video configuration: H.264, the sets of a small encoded clip. Frames:
// videoFramePayload (support/video_payloads.h).
Bytes videoConfigPayload(int width = 1920, int height = 1080);

// The "viewer: " lines (and "viewer perf: ") that a piece of work logs, without "[host] ";
// TESSARANTH_VERBOSE must be set before the process logs first.
std::vector<std::string> viewerLines(const std::function<void()>& work);

}  // namespace tessaranth::test
