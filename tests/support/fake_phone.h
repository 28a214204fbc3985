#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "support/test_peer.h"
#include "support/video_clip.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {

// The phone app as the host's phone screen feature meets it, over a TestPeer: it resumes with
// its paired key, introduces itself, reports its state (a JSON object it keeps and sends whole
// after each change), streams a clip of the video tests' pattern, encoded by the landed encoder,
// as phoneVideoConfig and phoneVideoFrame records, and records every message of the phone family
// the host sends (phoneShare to phoneUnlock, bytes 16 to 23). It answers them as its script
// says: a share start by sharing (after the system's prompt, if asked to) and streaming from
// the clip's first frame, a stop by no longer sharing, a key frame request by going back to the
// clip's first (key) frame, an unlock by its verdict on the secret.
//
// Runs on its peer's queue (a ManualQueue gives virtual time); every public member may be
// called from any thread and hops there; the records are readable from any thread.
class FakePhone : public std::enable_shared_from_this<FakePhone> {
 public:
  struct Script {
    // Answers a share start by sharing (and a stop by not sharing).
    bool sharesWhenAsked = true;
    // Shows the system's prompt ("asking") before it shares.
    bool asksFirst = false;
    // Sends the configuration and the first frame when sharing starts, and the key frame again
    // when the host asks for one.
    bool streams = true;
    // Answers unlock requests at all.
    bool answersUnlocks = true;
    // The secret its lock takes: that one answers "ok" (and reports the phone unlocked), any
    // other "wrong"; nothing: every unlock answers "ok".
    std::optional<std::string> secret;
    // A fixed answer word for every unlock, whatever the secret ("failed", "nocontrol", ...).
    std::optional<std::string> unlockAnswer;
  };

  struct Message {
    MsgType type = MsgType::phoneShare;
    Bytes payload;
  };

  // `clip` is what it streams (empty: no video); the clip's pictures are videoPattern(w, h, i).
  static std::shared_ptr<FakePhone> make(std::shared_ptr<FrameTransport> transport,
                                         std::shared_ptr<Executor> queue, Script script,
                                         std::shared_ptr<const VideoClip> clip = nullptr);

  TestPeer& peer() { return *peer_; }

  void resume(Bytes key, Bytes hostId, Bytes deviceId);
  // The client information of a phone with this name.
  void introduce(const std::string& name);
  // Pings the host every `interval` (a timer on its queue), as the phone app keeps its link
  // alive, until the link ends.
  void keepAlive(Duration interval = std::chrono::seconds(2));
  // Merges `changes` into the state object and sends the whole object.
  void report(JsonValue changes);
  // Sends a phoneState payload as it is (not JSON, an array, ...); the kept state stays.
  void reportRaw(Bytes payload);
  JsonValue stateObject() const;

  void sendConfig();
  // The next `count` frames of the clip (after the last comes the first again).
  void sendFrames(int count);
  // Sends a frame every `interval` while the phone shares (a timer on its queue).
  void stream(Duration interval);
  void stopStreaming();
  void sendUnlockResult(const std::string& word);
  void setScript(Script script);

  // The phone-family messages from the host, in order of arrival.
  std::vector<Message> messages() const;
  std::vector<Message> messages(MsgType type) const;
  // Waits (real queues) until `done` holds for the messages; false after `timeout`.
  bool waitFor(const std::function<bool(const std::vector<Message>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Frames sent so far.
  int framesSent() const;
  // Each frame as it went out: its id, the clip's picture it carried and when (the steady
  // clock), in order; for measuring how long a picture takes to reach the screen.
  struct SentFrame {
    std::uint32_t id = 0;
    std::size_t picture = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<SentFrame> sentFrames() const;

  FakePhone(std::shared_ptr<TestPeer> peer, std::shared_ptr<Executor> queue, Script script,
            std::shared_ptr<const VideoClip> clip);

 private:
  void received(const TestPeer::Record& record);
  void answerShare(const Bytes& payload);
  void answerUnlock(const Bytes& payload);
  void sendState();
  void sendFrame();
  bool sharingNow() const;

  const std::shared_ptr<TestPeer> peer_;
  const std::shared_ptr<Executor> queue_;
  const std::shared_ptr<const VideoClip> clip_;

  // The peer's queue.
  std::size_t next_ = 0;
  std::uint32_t frameId_ = 0;
  ScopedTimer streaming_;
  ScopedTimer pinging_;
  std::uint64_t pings_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script script_;
  JsonValue state_ = JsonValue::object();
  std::vector<Message> messages_;
  int framesSent_ = 0;
  std::vector<SentFrame> sent_;
};

}  // namespace tessaranth::test
