/*
 * Plays the phone's side of the link: records from the host come in through the peer's callback,
 * are stored for the test, and are then answered as the script says. The state object is what both
 * sides of this work share, since report() and the answers change it and the frame timer reads its
 * "sharing" entry. The mutex covers the script, state and logs, while the clip position, frame id
 * and timers are left to the peer's queue. Sending happens with the mutex released, because the
 * helpers used on the way take it themselves.
 */
#include "support/fake_phone.h"

#include <utility>

#include "phone/phone_msg.h"
#include "wire/byte_writer.h"

namespace tessaranth::test {

std::shared_ptr<FakePhone> FakePhone::make(std::shared_ptr<FrameTransport> transport,
                                           std::shared_ptr<Executor> queue, Script script,
                                           std::shared_ptr<const VideoClip> clip) {
  auto peer = TestPeer::make(std::move(transport), queue);
  auto phone =
      std::make_shared<FakePhone>(peer, std::move(queue), std::move(script), std::move(clip));
  // The phone owns the peer, so a strong pointer in the peer's callback would form a cycle and
  // keep both alive.
  std::weak_ptr<FakePhone> weak = phone;
  peer->onRecord = [weak](const TestPeer::Record& record) {
    if (auto self = weak.lock()) self->received(record);
  };
  return phone;
}

FakePhone::FakePhone(std::shared_ptr<TestPeer> peer, std::shared_ptr<Executor> queue, Script script,
                     std::shared_ptr<const VideoClip> clip)
    : peer_(std::move(peer)),
      queue_(std::move(queue)),
      clip_(std::move(clip)),
      script_(std::move(script)) {}

void FakePhone::resume(Bytes key, Bytes hostId, Bytes deviceId) {
  TestPeer::Options options;
  options.deviceId = std::move(deviceId);
  peer_->resume(std::move(key), std::move(hostId), options);
}

void FakePhone::introduce(const std::string& name) {
  JsonValue info = JsonValue::object();
  info["name"] = name;
  info["client"] = "phone";
  peer_->sendRecord(MsgType::clientInfo, jsonData(info));
}

void FakePhone::keepAlive(Duration interval) {
  queue_->async([self = shared_from_this(), interval] {
    // The task holds the phone until it has run, but the timer gets only a weak pointer: the phone
    // owns the timer, and a strong one would keep the phone alive.
    std::weak_ptr<FakePhone> weak = self;
    self->pinging_ = self->queue_->every(interval, [weak] {
      auto phone = weak.lock();
      if (!phone) return;
      if (phone->peer_->state().closed) {
        phone->pinging_.cancel();
        return;
      }
      // The counter is raised first, so the pings carry 1, 2, 3 and so on as 64-bit numbers.
      phone->peer_->sendRecord(MsgType::ping, ByteWriter().u64(++phone->pings_).data());
    });
  });
}

void FakePhone::report(JsonValue changes) {
  queue_->async([self = shared_from_this(), changes = std::move(changes)] {
    {
      std::lock_guard lock(self->mutex_);
      // The merge is one level deep: a nested object in `changes` replaces the kept one whole, and
      // keys not named stay as they are.
      for (const auto& [key, value] : changes.items()) self->state_[key] = value;
    }
    self->sendState();
  });
}

void FakePhone::reportRaw(Bytes payload) { peer_->sendRecord(MsgType::phoneState, payload); }

JsonValue FakePhone::stateObject() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakePhone::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakePhone::sendState() { peer_->sendRecord(MsgType::phoneState, jsonData(stateObject())); }

void FakePhone::sendConfig() {
  if (!clip_) return;
  PhoneVideoConfig config;
  config.codec = clip_->codec;
  config.width = clip_->width;
  config.height = clip_->height;
  config.parameterSets = annexBSets(clip_->parameterSets);
  peer_->sendRecord(MsgType::phoneVideoConfig, config.encoded());
}

void FakePhone::sendFrames(int count) {
  // Sends whether or not the state says the phone is sharing, unlike the timer in stream().
  queue_->async([self = shared_from_this(), count] {
    for (int i = 0; i < count; ++i) self->sendFrame();
  });
}

void FakePhone::sendFrame() {
  if (!clip_ || clip_->frames.empty()) return;
  // Wraps after the last picture: with 3 pictures the order is 0, 1, 2, 0. Frame ids keep
  // counting, so a repeated picture still gets a new id.
  if (next_ >= clip_->frames.size()) next_ = 0;
  const std::size_t picture = next_++;
  const EncodedFrame& encoded = clip_->frames[picture];
  PhoneVideoFrame frame;
  frame.id = frameId_++;
  frame.isKey = encoded.isKey;
  // Time follows the id and not the clip position, so it keeps rising when the clip starts over.
  // Frames are 16,667 microseconds apart, about 60 per second: id 3 gives 50,001.
  frame.ptsMicros = static_cast<std::uint64_t>(frame.id) * 16'667;
  frame.data = encoded.data;
  // Taken before the send, so a delay measured from it includes encoding and sending the record.
  const auto at = std::chrono::steady_clock::now();
  peer_->sendRecord(MsgType::phoneVideoFrame, frame.encoded());
  std::lock_guard lock(mutex_);
  ++framesSent_;
  sent_.push_back({frame.id, picture, at});
}

void FakePhone::stream(Duration interval) {
  queue_->async([self = shared_from_this(), interval] {
    std::weak_ptr<FakePhone> weak = self;
    // Ticks while the phone is not sharing send nothing but leave the timer running, so frames
    // resume by themselves once sharing starts.
    self->streaming_ = self->queue_->every(interval, [weak] {
      auto phone = weak.lock();
      if (phone && phone->sharingNow()) phone->sendFrame();
    });
  });
}

void FakePhone::stopStreaming() {
  queue_->async([self = shared_from_this()] { self->streaming_.cancel(); });
}

void FakePhone::sendUnlockResult(const std::string& word) {
  JsonValue answer = JsonValue::object();
  answer["result"] = word;
  peer_->sendRecord(MsgType::phoneUnlockResult, jsonData(answer));
}

std::vector<FakePhone::SentFrame> FakePhone::sentFrames() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<FakePhone::Message> FakePhone::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<FakePhone::Message> FakePhone::messages(MsgType type) const {
  std::vector<Message> matching;
  for (auto& message : messages()) {
    if (message.type == type) matching.push_back(std::move(message));
  }
  return matching;
}

bool FakePhone::waitFor(const std::function<bool(const std::vector<Message>&)>& done,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held. It must look only at the list it is given, since calling
  // messages() or stateObject() from it would lock the same mutex again.
  return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
}

int FakePhone::framesSent() const {
  std::lock_guard lock(mutex_);
  return framesSent_;
}

bool FakePhone::sharingNow() const {
  std::lock_guard lock(mutex_);
  auto it = state_.find("sharing");
  // A missing entry or one that is not a boolean counts as not sharing, which matters because
  // report() can put any value there.
  return it != state_.end() && it->is_boolean() && it->get<bool>();
}

void FakePhone::received(const TestPeer::Record& record) {
  // Compares raw byte values, so the phone message types have to stay within this range to be
  // recorded and answered.
  if (record.type < byteOf(MsgType::phoneShare) || record.type > byteOf(MsgType::phoneUnlock)) {
    return;
  }
  const auto type = static_cast<MsgType>(record.type);
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({type, record.payload});
  }
  // Waiters are woken before the answer goes out, so a test that sees a message here can't assume
  // its reply has been sent.
  changed_.notify_all();
  switch (type) {
    case MsgType::phoneShare:
      answerShare(record.payload);
      return;
    case MsgType::phoneKeyframe: {
      // The lambda's scope ends the lock before sharingNow() and sendFrame() take the mutex again.
      const bool streams = [&] {
        std::lock_guard lock(mutex_);
        return script_.streams;
      }();
      // The position is reset even when nothing is sent now, so the next frame to go out is the
      // clip's first.
      next_ = 0;
      if (streams && sharingNow()) sendFrame();
      return;
    }
    case MsgType::phoneUnlock:
      answerUnlock(record.payload);
      return;
    default:
      return;
  }
}

void FakePhone::answerShare(const Bytes& payload) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    script = script_;
  }
  if (!script.sharesWhenAsked || payload.empty()) return;
  // Only a first byte of 1 means start; any other value is a stop.
  const bool start = payload[0] == 1;
  // A request for the state the phone is already in gets no answer, so a repeated start neither
  // reports again nor rewinds the clip.
  if (start == sharingNow()) return;
  if (!start) {
    {
      std::lock_guard lock(mutex_);
      state_["sharing"] = false;
      state_.erase("reason");
    }
    sendState();
    return;
  }
  // With the prompt, the host receives two reports, first "asking" true, then "asking" false
  // together with "sharing" true.
  if (script.asksFirst) {
    {
      std::lock_guard lock(mutex_);
      state_["asking"] = true;
    }
    sendState();
  }
  {
    std::lock_guard lock(mutex_);
    state_["asking"] = false;
    state_["sharing"] = true;
    state_.erase("reason");
  }
  sendState();
  if (!script.streams) return;
  next_ = 0;
  // The configuration goes ahead of the first frame, since it carries the codec, size and
  // parameter sets for decoding it.
  sendConfig();
  sendFrame();
}

void FakePhone::answerUnlock(const Bytes& payload) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    script = script_;
  }
  if (!script.answersUnlocks) return;
  const std::string secret(payload.begin(), payload.end());
  std::string word = "ok";
  // A fixed answer wins over the secret. With secret "1234" and no fixed answer, "1235" gives
  // "wrong"; with the fixed answer "failed", even "1234" gives "failed".
  if (script.unlockAnswer) {
    word = *script.unlockAnswer;
  } else if (script.secret && secret != *script.secret) {
    word = "wrong";
  }
  sendUnlockResult(word);
  // The verdict goes out before any new state. A fixed answer of "ok" unlocks as well, and a phone
  // that was not reported as locked sends no state.
  if (word != "ok") return;
  bool wasLocked = false;
  {
    std::lock_guard lock(mutex_);
    auto it = state_.find("locked");
    wasLocked = it != state_.end() && it->is_boolean() && it->get<bool>();
    if (wasLocked) state_["locked"] = false;
  }
  if (wasLocked) sendState();
}

}  // namespace tessaranth::test
