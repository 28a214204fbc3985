#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/service_link.h"

namespace tessaranth::test {

// A linked peer for the services' tests: it records every record handed to it, in order, and
// every follow; answers filePressure() from a script; and can vanish like a closed session, after
// which sends are dropped (counted, not recorded). Tests hold the only strong reference, so
// dropping it lets a service's weak reference expire. Thread-safe: services send from their own
// queues.
class RecordingSession : public ServiceLink {
 public:
  struct Record {
    MsgType type;
    Bytes payload;
    bool operator==(const Record&) const = default;
  };
  struct DisplayFollow {
    DisplayId display = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DisplayFollow&) const = default;
  };
  struct AppFollow {
    std::int32_t app = 0;
    Duration after{};
    Duration wait{};
    bool operator==(const AppFollow&) const = default;
  };

  static std::shared_ptr<RecordingSession> make(std::string id = "session-1",
                                                std::string remote = "127.0.0.1:50000",
                                                bool relayed = false);
  RecordingSession(std::string id, std::string remote, bool relayed);

  // ServiceLink.
  void sendAsync(MsgType type, Bytes payload) override;
  FileLink::Pressure filePressure() const override;
  void follow(DisplayId display, double frameX, double frameY, double frameWidth,
              double frameHeight) override;
  void follow(std::int32_t app, Duration after, Duration wait) override;

  // Every record sent while present, in order; those of one type.
  std::vector<Record> sent() const;
  std::vector<Bytes> sentOf(MsgType type) const;
  // Forgets what was sent so far.
  void clearSent();
  // Waits at most `limit` until at least `count` records were sent; whether they were.
  bool waitForSent(std::size_t count, std::chrono::milliseconds limit) const;

  // filePressure() answers these in turn and keeps answering the last; {0, false} before any.
  void scriptPressure(std::vector<FileLink::Pressure> answers);
  void setPressure(FileLink::Pressure answer) { scriptPressure({answer}); }
  // How often filePressure() was asked.
  std::size_t pressureReads() const;

  std::vector<DisplayFollow> displayFollows() const;
  std::vector<AppFollow> appFollows() const;

  // The session closes: later sends are dropped, as a real session drops them.
  void vanish();
  bool vanished() const;
  std::size_t dropped() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sentChanged_;
  std::vector<Record> sent_;
  // Reading the pressure moves through the script.
  mutable std::deque<FileLink::Pressure> pressure_;
  mutable FileLink::Pressure lastPressure_;
  mutable std::size_t pressureReads_ = 0;
  std::vector<DisplayFollow> displayFollows_;
  std::vector<AppFollow> appFollows_;
  bool vanished_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace tessaranth::test
