#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/stream_test_peer.h"
#include "support/test_peer.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {

// A port that was free a moment ago: bound to port 0 and given back; 0 when none could be had.
std::uint16_t freePort();

// How long a test waits for the sanitized program to listen: a start takes about a second on an
// idle machine and many times that on a loaded one; the bound only ends a test that would fail.
inline constexpr std::chrono::seconds kHostListenLimit{90};

// A connection to 127.0.0.1:port with a direct link's socket options, tried again while the host
// is still starting; -1 after `timeout`.
int connectWhenListening(std::uint16_t port, std::chrono::milliseconds timeout = kHostListenLimit);

// Ends the program with SIGTERM and checks that it left within `timeout` with exit status 0; a
// failure shows what it printed after the signal.
void expectCleanExit(ChildProcess& program, std::chrono::milliseconds timeout);

// A private home for the real executable with one paired device in its pairing store, and the
// environment that points the program at it, at one of the private X servers and at a free port:
// no relay, no browser, no desktop bus of the user's session. The home goes with the object.
// Throws std::runtime_error saying what could not be set up.
class HostProcessRig {
 public:
  enum class Display {
    plainXvfb,  // the capture and input tests' server (fixture "xvfb")
    xvfbWm,  // the server with a window manager (fixture "xvfb-wm"), for programs that map windows
    xorgDummy,  // Xorg with the dummy driver (fixture "streamx"), for two monitors; no window
                // manager
  };

  explicit HostProcessRig(Display display = Display::plainXvfb);
  ~HostProcessRig();
  HostProcessRig(const HostProcessRig&) = delete;
  HostProcessRig& operator=(const HostProcessRig&) = delete;

  // Forgets the paired device, so that the host starts as a new installation does and needs a
  // first pairing. Before startHost().
  void emptyStore();

  // Starts the executable at `executable` with this environment.
  std::optional<ChildProcess> startHost(const char* executable) const;
  // The same with its output and log lines written to the file `log` (read it with HostLog): a
  // pipe that nobody reads while a test waits fills up and stops the program in mid-line.
  std::optional<ChildProcess> startHost(const char* executable,
                                        const std::filesystem::path& log) const;

  std::filesystem::path home;
  Bytes deviceId;
  PairedDevice device;
  Bytes hostId;
  std::uint16_t port = 0;
};

// A paired peer viewing the running host over `fd` (a connection to its port): it resumes with the
// rig's device key, asks for video without audio, reads the stream with a StreamRecordReader and
// acknowledges every VIDEO_FRAME so that flow control keeps frames coming. The peer runs on its
// own queue; the link is closed when the object goes.
class HostViewer {
 public:
  struct Options {
    JsonValue clientInfo = JsonValue{{"client", "linux"}, {"name", "Test Viewer"}};
    JsonValue settings = JsonValue{{"video", true}, {"audio", false}};
    // Without pictures a long stream costs the viewer no memory per frame.
    bool keepPictures = true;
  };

  HostViewer(const HostProcessRig& rig, int fd) : HostViewer(rig, fd, Options()) {}
  HostViewer(const HostProcessRig& rig, int fd, Options options);
  ~HostViewer();
  HostViewer(const HostViewer&) = delete;
  HostViewer& operator=(const HostViewer&) = delete;

  // Resumes and, once established, sends the options' CLIENT_INFO and SETTINGS: nothing on success,
  // else what failed within `timeout`.
  std::optional<std::string> startViewing(std::chrono::milliseconds timeout);
  // Waits until `done` holds for what the stream brought; false after `timeout`.
  bool waitForStream(const std::function<bool(const StreamSeen&)>& done,
                     std::chrono::milliseconds timeout);
  TestPeer& peer() { return *peer_; }

 private:
  struct Seen;

  const HostProcessRig& rig_;
  Options options_;
  std::shared_ptr<Seen> seen_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<TestPeer> peer_;
};

}  // namespace tessaranth::test
