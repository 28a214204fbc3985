#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/frame_transport.h"

namespace tessaranth {
class WebSocketConnection;
}

namespace tessaranth::test {

// Records what a transport reports through its callbacks (which run on the transport's queue)
// so that the test's thread can wait for it and check it. Every wait gives up after a limit in
// real time: it waits for sockets, never for timers.
class TransportProbe {
 public:
  struct Record {
    std::vector<Bytes> frames;
    std::vector<std::string> texts;
    int readyCalls = 0;
    int closeCalls = 0;
    std::optional<LinkError> closeError;  // of the first close
  };

  TransportProbe();

  // Installs onFrame and onClose (and, for a WebSocket, onText and onReady). Call on the
  // transport's queue, or before it starts.
  void attach(FrameTransport& transport);
  void attach(WebSocketConnection& connection);

  Record record() const;
  // Waits until `done` holds; false (and a test failure) after the limit.
  bool waitUntil(const std::function<bool(const Record&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool waitForReady() const;
  bool waitForClose() const;
  bool waitForFrames(std::size_t count) const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Record record;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth::test
