#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/session_link.h"

namespace tessaranth::test {

// A viewer session's link that the test drives: it keeps every record the session sends (file
// records as 0x70 + op) and the calls it gets, and fires the session's callbacks when the test
// says, on the test's thread. Thread-safe, so a file centre on another queue may send through it.
class ScriptedSessionLink final : public SessionLink {
 public:
  struct Sent {
    std::uint8_t type;  // the record byte: a MsgType, or 0x70 + op for file records
    Bytes payload;
    bool operator==(const Sent&) const = default;
  };

  // SessionLink.
  void setCallbacks(Callbacks callbacks) override;
  void start() override;
  void stop(bool end) override;
  void send(MsgType type, Bytes payload) override;
  // Sent as send does; whether it reached the host is the test's to say (settleWatched).
  void sendWatched(MsgType type, Bytes payload, std::function<void(bool reached)> settled) override;
  // What setUpload said; stopWatched settles what was watched as cut off, as the link does.
  std::optional<Upload> upload() const override;
  void stopWatched() override;
  void setVideoOnScreen(bool onScreen) override;
  void setHostSaysBye(bool says) override;
  void dropForTest() override;
  std::int64_t offset() const override;
  Liveness liveness() const override;
  Duration silence() const override;
  bool triesRelay() const override;
  // FileLink.
  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  std::string fileLinkName() const override;

  // The link's events, as the real link delivers them: online publishes the state (main queue)
  // and then calls onOnline (link queue); offline calls onOffline and then publishes `next`.
  void goOnline(bool relayed = false, std::string address = "192.0.2.7");
  void goOffline(ViewerLinkState next = ViewerLinkState::relinking("Reconnecting…"));
  void publish(const ViewerLinkState& state);
  // A record from the host, through onRecord.
  void deliver(std::uint8_t type, Bytes payload);
  void deliver(MsgType type, Bytes payload) { deliver(byteOf(type), std::move(payload)); }

  // The records sent with sendWatched so far reached the host, or were cut off.
  void settleWatched(bool reached);

  // How far the watched record has got, as upload() says from now on.
  void setUpload(std::optional<Upload> upload);
  int watchedStops() const;

  void setLiveness(double rttMs, std::int64_t rxRate);
  // How long the host has been silent, as silence() says from now on.
  void setSilence(Duration silence);
  void setOffset(std::int64_t offset);
  void setFilesHello(bool hello);
  // What triesRelay() says from now on (at first: true).
  void setTriesRelay(bool tries);

  std::vector<Sent> sent() const;
  std::vector<Sent> take();  // the records so far, forgotten afterwards
  std::vector<Sent> of(std::uint8_t type) const;
  std::vector<Sent> of(MsgType type) const { return of(byteOf(type)); }
  std::size_t count(std::uint8_t type) const { return of(type).size(); }
  std::size_t count(MsgType type) const { return of(type).size(); }

  int starts() const;
  std::vector<bool> stops() const;  // the `end` flag of each stop
  std::vector<bool> videoOnScreen() const;
  std::vector<bool> hostSaysBye() const;
  int drops() const;

 private:
  Callbacks callbacks() const;

  mutable std::mutex mutex_;
  Callbacks callbacks_;
  std::vector<Sent> sent_;
  std::vector<std::function<void(bool)>> watched_;
  int starts_ = 0;
  std::vector<bool> stops_;
  std::vector<bool> videoOnScreen_;
  std::vector<bool> hostSaysBye_;
  int drops_ = 0;
  std::optional<Upload> upload_;
  int watchedStops_ = 0;
  Liveness liveness_;
  Duration silence_{0};
  std::int64_t offset_ = 0;
  bool filesHello_ = false;
  bool triesRelay_ = true;
};

}  // namespace tessaranth::test
