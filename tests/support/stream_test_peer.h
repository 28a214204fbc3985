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

#include "base/serial_queue.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/relay_server_double.h"
#include "support/test_peer.h"
#include "support/video_decoder_probe.h"
#include "wire/json.h"

namespace tessaranth::test {

// What a peer made of a host's stream, record by record, in arrival order.
struct StreamSeen {
  struct VideoConfig {
    std::uint8_t codec = 0;  // 1 H.264, 2 HEVC
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Frame {
    std::uint32_t id = 0;
    bool key = false;
    std::uint64_t ptsMicros = 0;
    // The decoded picture; nothing when the decoder gave none for this frame.
    std::optional<VideoDecoderProbe::Picture> picture;
    // When the record was read and when its decoding ended, in seconds of the steady clock (the
    // host's queue clock), for the latency benchmark.
    double readAt = 0;
    double decodedAt = 0;
    // Whether the decoder gave a picture (also when the picture was not kept).
    bool decoded = false;
  };
  struct Cursor {
    float x = 0;
    float y = 0;
    bool visible = false;
  };
  struct Shape {
    float width = 0;
    float height = 0;
    float hotX = 0;
    float hotY = 0;
    Bytes png;
  };
  struct AudioConfig {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
  };
  struct Audio {
    std::uint64_t ptsMicros = 0;
    std::vector<std::int16_t> samples;  // interleaved, from the little-endian PCM
  };

  std::vector<VideoConfig> videoConfigs;
  std::vector<Frame> frames;
  std::vector<Cursor> cursors;
  std::vector<Shape> shapes;
  std::vector<AudioConfig> audioConfigs;
  std::vector<Audio> audio;
  // The order of the stream's records by type byte (other records are left out).
  std::vector<std::uint8_t> order;
  // Records of these types that did not read ("cursor: truncated"); a sound host sends none.
  std::vector<std::string> errors;

  int decodedFrames() const;
};

// The mean luma of a rectangle of a decoded picture (clipped to the picture; 0 when nothing of it
// is inside), for finding what an X client drew: video-range luma is about 16 for black and 235
// for white.
double meanLuma(const VideoDecoderProbe::Picture& picture, int x, int y, int width, int height);

// Reads a host's stream records as a peer would: VIDEO_CONFIG and VIDEO_FRAME through FFmpeg's
// decoders (a new decoder when the codec changes; the announced parameter sets go in front of the
// next frame), CURSOR and CURSOR_SHAPE, AUDIO_CONFIG and AUDIO_DATA. Other records are ignored.
// Not thread-safe: feed it from one thread (the peer's queue).
class StreamRecordReader {
 public:
  // Reads one record; the VIDEO_FRAME's id when the record is a frame.
  std::optional<std::uint32_t> read(std::uint8_t type, const Bytes& payload);
  const StreamSeen& seen() const { return seen_; }
  // Without pictures a long stream costs no memory per frame (the benchmark's case).
  void keepPictures(bool keep) { keepPictures_ = keep; }

 private:
  void readFrame(const Bytes& payload);

  StreamSeen seen_;
  std::unique_ptr<VideoDecoderProbe> decoder_;
  std::uint8_t decoderCodec_ = 0;
  Bytes pendingSets_;
  bool keepPictures_ = true;
};

// A peer that watches a host's stream end to end over loopback TCP, or through the relay server
// double: a real Session for `host` on its own queue ("tessaranth.session"), over the host's end
// of the link (the accepted socket, or a data channel that the test opens into the relay room
// itself), and a TestPeer that pairs with the host's current code,
// sends CLIENT_INFO and SETTINGS, acknowledges every VIDEO_FRAME (so flow control keeps frames
// coming) and reads the stream with a StreamRecordReader. The pipeline is whatever
// `host.pipelineFactory` makes. Construction waits for the pairing and fails the calling test
// (with a message) when it does not complete.
class StreamTestPeer {
 public:
  struct Options {
    JsonValue clientInfo = JsonValue{{"client", "linux"}, {"name", "Stream Test"}};
    JsonValue settings = JsonValue{{"video", true}, {"audio", true}};
    bool ackFrames = true;
    bool keepPictures = true;
    // Also given every record as it arrives, on the peer's queue (a viewer's decoder).
    std::function<void(std::uint8_t type, const Bytes& payload)> onRecord;
    // False: nothing is read into seen() (no second decoder beside onRecord's); frames are
    // still acknowledged.
    bool readStream = true;
  };

  StreamTestPeer(FakeHost& host, Options options);
  explicit StreamTestPeer(FakeHost& host) : StreamTestPeer(host, Options()) {}
  // Through `relay`: the session's transport is a data channel of a room of the test's own, which
  // waits in the relay until the peer enters the room as a phone; the session is relayed.
  StreamTestPeer(FakeHost& host, RelayServerDouble& relay, Options options);
  // Closes the link from both ends and waits for the session's teardown.
  ~StreamTestPeer();
  StreamTestPeer(const StreamTestPeer&) = delete;
  StreamTestPeer& operator=(const StreamTestPeer&) = delete;

  bool paired() const { return paired_; }
  // A copy of what was read so far.
  StreamSeen seen() const;
  // Waits until `done` holds for what was read; false after `timeout`.
  bool waitFor(const std::function<bool(const StreamSeen&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  const std::shared_ptr<SerialQueue>& hostQueue() const { return hostQueue_; }
  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<TestPeer>& peer() const { return peer_; }

 private:
  void begin(FakeHost& host, LinkEnds ends, const Options& options,
             const std::function<void()>& beforePairing);

  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    StreamRecordReader reader;
  };

  std::shared_ptr<SerialQueue> hostQueue_ = SerialQueue::make("tessaranth.session");
  std::shared_ptr<SerialQueue> peerQueue_ = SerialQueue::make("tessaranth.test.peer");
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<Session> session_;
  std::shared_ptr<TestPeer> peer_;
  bool paired_ = false;
};

}  // namespace tessaranth::test
