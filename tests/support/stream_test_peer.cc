/*
 * Runs a real session against a test peer and turns the stream records it receives into a
 * StreamSeen. Records arrive through the peer's onRecord callback, which parses them under the
 * shared mutex, wakes waitFor and acknowledges frames. A WireError while parsing is stored and not
 * passed on, so one malformed record doesn't end the reading. Session and peer run on queues of
 * their own, and setup and teardown follow a fixed order across the two.
 */
#include "support/stream_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/web_socket_connection.h"
#include "wire/wire_error.h"

namespace tessaranth::test {

int StreamSeen::decodedFrames() const {
  int count = 0;
  for (const auto& frame : frames) count += frame.decoded ? 1 : 0;
  return count;
}

double meanLuma(const VideoDecoderProbe::Picture& picture, int x, int y, int width, int height) {
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + width, picture.width);
  const int y1 = std::min(y + height, picture.height);
  // An empty overlap returns before the division. Otherwise only pixels inside count: x = -2 with
  // width 6 averages columns 0 to 3 of a picture at least that wide.
  if (x1 <= x0 || y1 <= y0) return 0;
  double sum = 0;
  for (int row = y0; row < y1; ++row) {
    for (int col = x0; col < x1; ++col) {
      sum += picture.luma[static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width) +
                          static_cast<std::size_t>(col)];
    }
  }
  return sum / (double(x1 - x0) * double(y1 - y0));
}

std::optional<std::uint32_t> StreamRecordReader::read(std::uint8_t type, const Bytes& payload) {
  const auto kind = msgTypeFrom(type);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case MsgType::videoConfig:
    case MsgType::videoFrame:
    case MsgType::cursor:
    case MsgType::cursorShape:
    case MsgType::audioConfig:
    case MsgType::audioData:
      break;
    default:
      return std::nullopt;
  }
  // Noted before parsing, so a malformed record shows in both order and errors.
  seen_.order.push_back(type);
  std::optional<std::uint32_t> frameId;
  try {
    ByteReader reader(payload);
    switch (*kind) {
      case MsgType::videoConfig: {
        StreamSeen::VideoConfig config;
        config.codec = reader.u8();
        config.width = reader.u32();
        config.height = reader.u32();
        const ByteView sets = reader.rest();
        // Held for the next frame; a second config that comes before any frame replaces the sets
        // of the first.
        pendingSets_.assign(sets.begin(), sets.end());
        // A change of size alone keeps the decoder.
        if (!decoder_ || decoderCodec_ != config.codec) {
          decoder_ = std::make_unique<VideoDecoderProbe>(config.codec == 2);
          decoderCodec_ = config.codec;
        }
        seen_.videoConfigs.push_back(config);
        break;
      }
      case MsgType::videoFrame: {
        // The id is read apart from the frame, so it is returned, and the frame can be
        // acknowledged, even when readFrame throws further on.
        ByteReader header(payload);
        frameId = header.u32();
        readFrame(payload);
        break;
      }
      case MsgType::cursor: {
        StreamSeen::Cursor cursor;
        cursor.x = reader.f32();
        cursor.y = reader.f32();
        cursor.visible = reader.u8() != 0;
        seen_.cursors.push_back(cursor);
        break;
      }
      case MsgType::cursorShape: {
        StreamSeen::Shape shape;
        shape.width = reader.f32();
        shape.height = reader.f32();
        shape.hotX = reader.f32();
        shape.hotY = reader.f32();
        const ByteView png = reader.rest();
        shape.png.assign(png.begin(), png.end());
        seen_.shapes.push_back(std::move(shape));
        break;
      }
      case MsgType::audioConfig: {
        StreamSeen::AudioConfig config;
        config.sampleRate = reader.u32();
        config.channels = reader.u8();
        seen_.audioConfigs.push_back(config);
        break;
      }
      case MsgType::audioData: {
        StreamSeen::Audio audio;
        audio.ptsMicros = reader.uint(8);
        const ByteView pcm = reader.rest();
        // Two 16-bit samples, one stereo frame, take four bytes.
        if (pcm.size() % 4 != 0) throw WireError::badMessage("PCM of partial frames");
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
          // The low byte comes first: 0x34, 0x12 is 0x1234, and 0xFF, 0xFF is -1.
          audio.samples.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
        }
        seen_.audio.push_back(std::move(audio));
        break;
      }
      default:
        break;
    }
  } catch (const WireError& error) {
    seen_.errors.push_back(std::string(msgTypeName(*kind)) + ": " + error.describe());
  }
  return frameId;
}

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void StreamRecordReader::readFrame(const Bytes& payload) {
  ByteReader reader(payload);
  StreamSeen::Frame frame;
  frame.readAt = steadySeconds();
  frame.id = reader.u32();
  // Bit 0 marks a key frame and bit 1 a 20-byte tag before the data, which has to be skipped or
  // the decoder would get it as video.
  const std::uint8_t flags = reader.u8();
  frame.key = (flags & 1) != 0;
  frame.ptsMicros = reader.uint(8);
  if (flags & 2) reader.bytes(20);  // the region tag
  const ByteView data = reader.rest();
  // A frame that comes before any config is still kept, undecoded.
  if (decoder_) {
    std::vector<std::uint8_t> unit(pendingSets_.begin(), pendingSets_.end());
    unit.insert(unit.end(), data.begin(), data.end());
    // The sets go in once; later frames are decoded without them until another config comes.
    pendingSets_.clear();
    frame.picture = decoder_->decode(unit, keepPictures_);
    frame.decoded = frame.picture.has_value();
    // The decoded flag is set first, so the frame still counts after its picture is dropped.
    if (!keepPictures_) frame.picture.reset();
  }
  frame.decodedAt = steadySeconds();
  seen_.frames.push_back(std::move(frame));
}

StreamTestPeer::StreamTestPeer(FakeHost& host, Options options) {
  begin(host, tcpLink(hostQueue_, peerQueue_), options, [] {});
}

StreamTestPeer::StreamTestPeer(FakeHost& host, RelayServerDouble& relay, Options options) {
  // Both ends meet through this one fresh secret: the host's end presents it in a header, while
  // the phone only names the room made from it.
  const Bytes secret = randomBytes(32);
  const std::string room = RelayServerDouble::roomFor(secret);
  const std::string key(relay.accessKey());
  LinkEnds ends;
  hostQueue_->sync([&] {
    ends.host = WebSocketConnection::make(
        relay.dataUrl(room, hex(randomBytes(16))),
        {{"X-Tessaranth-Key", key}, {"X-Room-Secret", hex(secret)}}, hostQueue_, "relay", true);
  });
  peerQueue_->sync([&] {
    ends.peer = WebSocketConnection::make(relay.phoneUrl(room), {{"X-Tessaranth-Key", key}},
                                          peerQueue_, "relay", true);
  });
  // The phone enters the room only once the data channel waits there, so that the relay joins
  // the two instead of asking a host control channel (which this test has none of) to open one.
  begin(host, std::move(ends), options,
        [&] { relay.waitForOpen(RelayServerDouble::Kind::data, room); });
}

void StreamTestPeer::begin(FakeHost& host, LinkEnds ends, const Options& options,
                           const std::function<void()>& beforePairing) {
  shared_->reader.keepPictures(options.keepPictures);
  session_ = Session::make(ends.host, hostQueue_, host, host.dependencies());
  peer_ = TestPeer::make(ends.peer, peerQueue_);
  // Weak, since the peer owns the callback below: a strong pointer to itself would keep it alive
  // for good.
  std::weak_ptr<Shared> weakShared = shared_;
  std::weak_ptr<TestPeer> weakPeer = peer_;
  peer_->onRecord = [weakShared, weakPeer, ack = options.ackFrames, also = options.onRecord,
                     read = options.readStream](const TestPeer::Record& record) {
    auto shared = weakShared.lock();
    if (!shared) return;
    if (also) also(record.type, record.payload);
    std::optional<std::uint32_t> frameId;
    if (read) {
      {
        std::lock_guard lock(shared->mutex);
        frameId = shared->reader.read(record.type, record.payload);
      }
      shared->changed.notify_all();
    } else if (record.type == byteOf(MsgType::videoFrame) && record.payload.size() >= 4) {
      // Without the reader the id comes straight from the first four bytes; the size check keeps a
      // shorter payload from being read.
      frameId = ByteReader(ByteView(record.payload)).u32();
    }
    if (frameId && ack) {
      if (auto peer = weakPeer.lock()) {
        peer->sendRecord(MsgType::frameAck, ByteWriter().u32(*frameId).data());
      }
    }
  };
  // The session is started before the peer pairs, and beforePairing then lets the relay case wait
  // for its data channel.
  hostQueue_->sync([&] { session_->start(); });
  beforePairing();
  peer_->pair(host.store().currentCode().code);
  // PAIRED and HOST_INFO come first.
  paired_ = peer_->waitFor([](const TestPeer::State& s) { return s.records.size() >= 2; },
                           std::chrono::seconds(10));
  if (!paired_) {
    // Marks the test as failed but doesn't stop it: the object still exists, with paired() false
    // and no settings sent.
    ADD_FAILURE() << "the stream test peer did not pair";
    return;
  }
  peer_->sendRecord(MsgType::clientInfo, jsonData(options.clientInfo));
  peer_->sendRecord(MsgType::settings, jsonData(options.settings));
}

StreamTestPeer::~StreamTestPeer() {
  peer_->close();
  session_->close("test over");
  // Lets the peer see the close before either end is released.
  peer_->waitFor([](const TestPeer::State& s) { return s.closed; });
  // Each end's transport goes on the queue it runs on.
  hostQueue_->sync([&] { session_.reset(); });
  peerQueue_->sync([&] { peer_.reset(); });
}

StreamSeen StreamTestPeer::seen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reader.seen();
}

bool StreamTestPeer::waitFor(const std::function<bool(const StreamSeen&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // The condition runs with the mutex held, so it must not call seen() or waitFor() on this peer.
  // With readStream off nothing is read, and only a condition that holds for an empty StreamSeen
  // succeeds.
  return shared_->changed.wait_for(lock, timeout, [&] { return done(shared_->reader.seen()); });
}

}  // namespace tessaranth::test
