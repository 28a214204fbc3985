/*
 * Checks the video encoder in two ways: with the real software codecs, whose output is decoded and
 * compared with the source pictures, and with a fake compression session that records what the
 * encoder asks of it. In the first kind the encoder delivers on another thread into Outputs, and a
 * test waits for the result of one picture before submitting the next, so results line up with
 * submissions. In the second kind the test calls the recorded handlers itself, which makes
 * statuses, times and property writes exact. The RoundTrip tests run once for H.264 and once for
 * HEVC.
 */
#include "stream/video_encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/picture_softener.h"
#include "support/fake_compression_session.h"
#include "support/noise_picture.h"
#include "support/video_decoder_probe.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

using test::FakeCompressionFactory;
using Quality = VideoEncoder::Quality;

// Collects the encoder's output from its thread.
struct Outputs {
  std::mutex mutex;
  std::condition_variable changed;
  // One entry per output call. An entry without a frame is a picture that gave no output, and the
  // flag tells whether that was a failure.
  std::vector<std::pair<std::optional<EncodedFrame>, bool>> results;

  VideoEncoder::Output closure() {
    // The closure holds a plain pointer to this object, so an Outputs must be declared before the
    // encoder that uses it and outlive it.
    return [this](std::optional<EncodedFrame> frame, bool failed) {
      std::lock_guard lock(mutex);
      results.emplace_back(std::move(frame), failed);
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // Counts output calls, not frames: a dropped or failed picture satisfies the wait too, so
    // callers check the entries afterwards.
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return results.size() >= count; });
  }
};

// A moving picture: diagonal bands shifted by `t`, with colour that varies across the frame.
std::shared_ptr<PixelBuffer> pattern(int width, int height, int t) {
  // Bands are 16 pixels wide and move 8 pixels per step, so a dark and bright pair spans 32 and t
  // + 4 gives the same picture as t. Luma stays between 16 and 16 + 160 + 39 = 215, inside the
  // video range.
  auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      buffer->plane(0)[y * buffer->stride(0) + x] =
          static_cast<std::uint8_t>(16 + ((x + y + 8 * t) / 16 % 2) * 160 + (x * 40 / width));
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) {
      buffer->plane(1)[y * buffer->stride(1) + 2 * x] = static_cast<std::uint8_t>(64 + x / 4);
      buffer->plane(1)[y * buffer->stride(1) + 2 * x + 1] = static_cast<std::uint8_t>(192 - y / 4);
    }
  return buffer;
}

// Averages the absolute luma difference over the source's size, so the decoded picture must be at
// least that large. Source rows are found by their stride, decoded rows by the picture's width, as
// those are packed without padding.
double meanLumaError(const PixelBuffer& source, const test::VideoDecoderProbe::Picture& picture) {
  double sum = 0;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x)
      sum += std::abs(int(source.plane(0)[y * source.stride(0) + x]) -
                      int(picture.luma[static_cast<std::size_t>(y) * picture.width + x]));
  return sum / (source.width() * source.height());
}

// The parameter is the codec, so each TEST_P below runs for both and must hold for both.
class RoundTrip : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(RoundTrip, SixFramesDecodeCloseToTheSourceWithForcedKeyFrames) {
  const VideoCodec codec = GetParam();
  Outputs outputs;
  VideoEncoder encoder(codec, 640, 480, 60, 4'000'000, false, outputs.closure());
  EXPECT_FALSE(encoder.lowLatency());  // software only on this system

  std::vector<std::shared_ptr<PixelBuffer>> sources;
  std::vector<std::uint64_t> times;
  for (int i = 0; i < 6; ++i) {
    sources.push_back(pattern(640, 480, i));
    // Picture 0 needs a key frame to start the stream; the one at 4 shows that a request in
    // mid-stream is honoured and, with the check on isKey below, that no other picture becomes
    // one.
    auto pts = encoder.encode(sources.back(), i == 0 || i == 4, Quality::normal);
    ASSERT_TRUE(pts);
    if (!times.empty()) {
      EXPECT_GT(*pts, times.back());
    }
    times.push_back(*pts);
    // One frame at a time inside the encoder, as the pipeline submits them.
    ASSERT_TRUE(outputs.waitFor(times.size()));
  }

  // A single decoder takes the frames in order, since those that are not key frames build on
  // earlier ones.
  test::VideoDecoderProbe decoder(codec == VideoCodec::hevc);
  for (int i = 0; i < 6; ++i) {
    auto& [frame, failed] = outputs.results[i];
    ASSERT_FALSE(failed);
    ASSERT_TRUE(frame) << "frame " << i;
    EXPECT_EQ(frame->ptsMicros, times[i]);
    EXPECT_EQ(frame->isKey, i == 0 || i == 4) << "frame " << i;
    ASSERT_FALSE(frame->parameterSets.empty());
    const Bytes& sets = frame->parameterSets;
    // The sets are reported with each frame, but only a key frame also carries them at the head of
    // its data, so a decoder can start there without the configuration.
    const bool startsWithSets = frame->data.size() > sets.size() &&
                                std::equal(sets.begin(), sets.end(), frame->data.begin());
    EXPECT_EQ(startsWithSets, frame->isKey) << "frame " << i;
    ASSERT_GE(frame->data.size(), 5u);
    EXPECT_EQ(Bytes(frame->data.begin(), frame->data.begin() + 4), (Bytes{0, 0, 0, 1}));

    auto picture = decoder.decode(frame->data);
    ASSERT_TRUE(picture) << "frame " << i << " did not decode";
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 480);
    EXPECT_LT(meanLumaError(*sources[i], *picture), 6.0) << "frame " << i;
    // BT.709, video range.
    EXPECT_EQ(picture->colorPrimaries, 1);
    EXPECT_EQ(picture->transfer, 1);
    EXPECT_EQ(picture->matrix, 1);
    EXPECT_FALSE(picture->fullRange);
  }
  // Parameter sets: H.264 sequence then picture set; HEVC video, sequence and picture sets.
  const Bytes& sets = outputs.results[0].first->parameterSets;
  std::vector<int> types;
  // Looks for each four-byte start code and takes the unit type from the byte after it; the bound
  // i + 4 keeps that byte inside the data. H.264 has the type in the low five bits, so 0x67 gives
  // 7. HEVC has it in the six bits above the lowest, so 0x40 gives 32.
  for (std::size_t i = 0; i + 4 < sets.size(); ++i) {
    if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 0 && sets[i + 3] == 1)
      types.push_back(codec == VideoCodec::hevc ? (sets[i + 4] >> 1) & 0x3f : sets[i + 4] & 0x1f);
  }
  EXPECT_EQ(types,
            codec == VideoCodec::hevc ? (std::vector<int>{32, 33, 34}) : (std::vector<int>{7, 8}));
}

TEST_P(RoundTrip, CoarserQualityLevelsGiveSmallerFramesAndBitrateChangesKeepEncoding) {
  const VideoCodec codec = GetParam();
  Outputs outputs;
  VideoEncoder encoder(codec, 640, 480, 60, 20'000'000, false, outputs.closure());
  // The same detailed picture as a key frame at each level: the coarse level must be the
  // smallest, the sharpest the largest. (The encoders hold the coarse level at the quantiser
  // ceiling.)
  const std::vector<Quality> levels = {Quality::quick, Quality::sharp, Quality::sharpest};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The same picture, forced to a key frame each time, so the sizes differ by level and not by
    // motion or by what the previous frame already held.
    ASSERT_TRUE(encoder.encode(pattern(640, 480, 1), true, levels[i]));
    ASSERT_TRUE(outputs.waitFor(i + 1));
  }
  std::vector<std::size_t> sizes;
  for (auto& [frame, failed] : outputs.results) {
    ASSERT_TRUE(frame);
    sizes.push_back(frame->data.size());
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[0], sizes[2]);
  // Two quantiser steps apart, and x264's rate control adjusts rows by how far its slice threads
  // have come, which a busy machine changes: the sharpest level is never much smaller than the
  // sharp one, though not always larger (FrameOptionsPerQualityAndKeyRequest checks the levels'
  // quantisers exactly).
  EXPECT_GT(sizes[2] * 20, sizes[1] * 19) << sizes[1] << " then " << sizes[2];

  // The change is made on the running encoder. The three frames after it are not forced to be key
  // frames, so they show the stream going on rather than starting over.
  encoder.setBitrate(1'000'000);
  EXPECT_EQ(encoder.bitrate(), 1'000'000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(encoder.encode(pattern(640, 480, i), false, Quality::normal));
    ASSERT_TRUE(outputs.waitFor(levels.size() + i + 1));
  }
  for (auto& [frame, failed] : outputs.results) EXPECT_TRUE(frame && !failed);
}

// The encoders let the library's shared tables go when the last of them closes: one that closes
// while another runs leaves the other encoding, and one opened after all have closed encodes too.
TEST_P(RoundTrip, EncodersOpenedAndClosedInTurnKeepEncoding) {
  const VideoCodec codec = GetParam();
  auto encodeOne = [&](VideoEncoder& encoder, Outputs& outputs, int t) {
    const auto source = pattern(320, 240, t);
    // Counted before the encode: on a busy machine the picture can come out before this thread
    // reads the count again.
    const std::size_t before = outputs.count();
    // An empty result list asks for a key frame. That matters because each call decodes with a new
    // decoder, which could not start from a frame that builds on an earlier one.
    ASSERT_TRUE(encoder.encode(source, before == 0, Quality::normal));
    ASSERT_TRUE(outputs.waitFor(before + 1));
    auto& [frame, failed] = outputs.results.back();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(frame);
    test::VideoDecoderProbe decoder(codec == VideoCodec::hevc);
    auto picture = decoder.decode(frame->data);
    ASSERT_TRUE(picture) << "picture " << t;
    EXPECT_LT(meanLumaError(*source, *picture), 6.0) << "picture " << t;
  };
  Outputs second;
  // Opened first and kept past the block below, so that the other encoder closes while this one is
  // still in use.
  auto later =
      std::make_unique<VideoEncoder>(codec, 320, 240, 60, 2'000'000, false, second.closure());
  {
    Outputs first;
    VideoEncoder earlier(codec, 320, 240, 60, 2'000'000, false, first.closure());
    encodeOne(earlier, first, 0);
    encodeOne(*later, second, 1);
  }
  // Each decoder starts afresh: every picture here is a key frame.
  second.results.clear();
  encodeOne(*later, second, 2);
  later.reset();

  Outputs third;
  // By now both earlier encoders are closed, so this one has to set up whatever they shared from
  // nothing.
  VideoEncoder again(codec, 320, 240, 60, 2'000'000, false, third.closure());
  encodeOne(again, third, 3);
}

// An HEVC encoder that cannot keep up with its frame rate (a thousand pictures a second asked)
// takes a second frame thread: it starts again with a key frame nobody asked for, every picture
// still comes out once, in order, and decodes to its source, and the last comes out without a
// further picture pushing it (the screen went still).
TEST(VideoEncoderTest, HevcBehindItsRateTakesAFrameThreadAndLosesNoPicture) {
  constexpr int kPictures = 45;
  Outputs outputs;
  VideoEncoder encoder(VideoCodec::hevc, 640, 480, 1000, 4'000'000, false, outputs.closure());
  std::vector<std::shared_ptr<PixelBuffer>> sources;
  // Maps each picture's time to its number. Times identify pictures here because the pattern
  // repeats and the encoder may put out frames that no encode call asked for.
  std::map<std::uint64_t, int> pictureOf;
  for (int i = 0; i < kPictures; ++i) {
    sources.push_back(pattern(640, 480, i));
    const auto pts = encoder.encode(sources.back(), i == 0, Quality::normal);
    ASSERT_TRUE(pts);
    pictureOf[*pts] = i;
    // As the pipeline does: the next picture once the encoder has answered for this one.
    ASSERT_TRUE(outputs.waitFor(static_cast<std::size_t>(i) + 1));
  }
  // Times grow with each encode, so the map's last key belongs to the last picture.
  const std::uint64_t lastPts = pictureOf.rbegin()->first;
  const auto lastOut = [&] {
    std::lock_guard lock(outputs.mutex);
    for (const auto& [frame, failed] : outputs.results) {
      if (frame && frame->ptsMicros == lastPts) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The check takes the lock itself, so it is not held between check and wait. A notification that
  // falls in that gap costs at most one 100 ms round, and the deadline bounds the whole wait.
  while (!lastOut() && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock lock(outputs.mutex);
    outputs.changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(lastOut()) << "the last picture stayed in the encoder";

  // The encoder is still open and may deliver more, so the list stays locked while it is walked.
  std::lock_guard lock(outputs.mutex);
  test::VideoDecoderProbe decoder(true);
  int expected = 0;
  bool unaskedKey = false;
  for (const auto& [frame, failed] : outputs.results) {
    ASSERT_FALSE(failed);
    if (!frame) continue;
    // Copies of a still picture that went in to push it out come out too, and decode.
    auto picture = decoder.decode(frame->data);
    ASSERT_TRUE(picture) << "a frame after picture " << expected - 1 << " did not decode";
    const auto it = pictureOf.find(frame->ptsMicros);
    if (it == pictureOf.end()) continue;
    // One counter covers loss, repeats and order: after picture 4 only picture 5 is accepted, and
    // the total is compared with the number submitted at the end.
    ASSERT_EQ(it->second, expected) << "out of order or twice";
    // Only picture 0 asked for a key frame, so a later one can come only from the encoder starting
    // again.
    if (frame->isKey && expected > 0) unaskedKey = true;
    EXPECT_LT(meanLumaError(*sources[static_cast<std::size_t>(expected)], *picture), 6.0)
        << "picture " << expected;
    ++expected;
  }
  EXPECT_EQ(expected, kPictures);
  EXPECT_TRUE(unaskedKey) << "the encoder never started again with more frame threads";
}

// The nice value of each thread of this process, by thread id (field 19 of its stat line).
std::map<std::string, int> threadNiceValues() {
  std::map<std::string, int> values;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;  // the thread ended meanwhile
    // The thread's name stands in parentheses and may itself hold spaces or a closing one, so the
    // split starts after the last ')'. Skipping two characters lands on field 3, which is why the
    // count below begins at 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int k = 3; k <= 19 && fields >> field; ++k) {
      if (k == 19) values[task.path().filename().string()] = std::stoi(field);
    }
  }
  return values;
}

// The encoder's worker threads (x265 lowers its pool's priority as the workers start) keep the
// program's priority, so that other work on the machine does not starve a stream's pictures.
TEST_P(RoundTrip, EncoderThreadsKeepTheProgramsPriority) {
  const VideoCodec codec = GetParam();
  const int own = getpriority(PRIO_PROCESS, 0);
  Outputs outputs;
  VideoEncoder encoder(codec, 640, 360, 60, 2'000'000, false, outputs.closure());
  ASSERT_TRUE(encoder.encode(pattern(640, 360, 0), true, Quality::normal));
  ASSERT_TRUE(outputs.waitFor(1));
  // Read while the encoder is still open and has put out a picture, so its workers exist and have
  // had their priority set.
  const auto values = threadNiceValues();
  // Guards against an empty check: with no worker threads listed, the comparison below would say
  // nothing about them.
  EXPECT_GT(values.size(), 2u);
  for (const auto& [thread, value] : values) EXPECT_EQ(value, own) << "thread " << thread;
}

// A whole-screen change on a relayed link: ten frames of one picture, then four of another,
// with the change sent coarse and the frame after it sharp in the quick run, everything at the
// rate control's level in the other. The coarse frame must come out well under the plain one,
// and the sharp frame must carry more than the plain frame after it.
TEST_P(RoundTrip, AWholeScreenChangeGoesOutSmallWhenCoarseAndTheDetailComesBackRightAfter) {
  const VideoCodec codec = GetParam();
  constexpr int kWidth = 1600;
  constexpr int kHeight = 1000;
  const auto a = test::noisePicture(kWidth, kHeight, 1);
  const auto b = test::noisePicture(kWidth, kHeight, 77);
  // Runs the whole sequence on a fresh encoder and returns one size per picture. The two runs
  // differ only in the levels of pictures 10 and 11, so sizes at the same index can be compared.
  const auto sizes = [&](bool quick) {
    Outputs outputs;
    VideoEncoder encoder(codec, kWidth, kHeight, 60, 12'000'000, true, outputs.closure());
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 14; ++k) {
      Quality quality = Quality::normal;
      // Picture 10 is the first of the new content and picture 11 the same content again, which is
      // where the detail should return.
      if (quick && k == 10) quality = Quality::quick;
      if (quick && k == 11) quality = Quality::sharp;
      EXPECT_TRUE(encoder.encode(k < 10 ? a : b, k == 0, quality));
      EXPECT_TRUE(outputs.waitFor(static_cast<std::size_t>(k) + 1));
    }
    // Ends the session before the results are read without the lock, as no output follows it.
    encoder.invalidate();
    // A picture without a frame counts as 0 bytes and keeps its place, so index 10 remains the
    // change itself.
    for (auto& [frame, failed] : outputs.results) sizes.push_back(frame ? frame->data.size() : 0);
    return sizes;
  };
  const std::vector<std::size_t> sharp = sizes(false);
  const std::vector<std::size_t> quick = sizes(true);
  ASSERT_EQ(sharp.size(), 14u);
  ASSERT_EQ(quick.size(), 14u);
  // If the plain frame takes 100,000 bytes, the coarse one must stay under 70,000.
  EXPECT_LT(static_cast<double>(quick[10]), 0.7 * static_cast<double>(sharp[10]))
      << quick[10] << " bytes coarse, " << sharp[10] << " plain";
  EXPECT_LT(quick[12], quick[11]) << quick[11] << " bytes sharp, " << quick[12] << " after";
}

// Only the coarse level gives up detail: each level's key frame of a finely detailed picture,
// decoded, is nearer the picture itself than its softened copy, except the coarse one's, the
// other way round. The plain frame right after the coarse one is sharp again.
TEST_P(RoundTrip, OnlyTheCoarseLevelIsEncodedFromASoftenedPicture) {
  const VideoCodec codec = GetParam();
  const auto picture = test::noisePicture(640, 480, 5);
  PictureSoftener softener;
  const PixelBuffer* softened = softener.soften(*picture);
  ASSERT_TRUE(softened);
  // The coarse level sits between two plain ones, so the third entry shows whether softening
  // carries over into the next picture.
  const std::vector<Quality> levels = {Quality::normal, Quality::quick, Quality::normal,
                                       Quality::sharp, Quality::sharpest};
  Outputs outputs;
  VideoEncoder encoder(codec, 640, 480, 60, 20'000'000, false, outputs.closure());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // With key frames throughout, each picture can be decoded alone and its error owes nothing to
    // the level before it.
    ASSERT_TRUE(encoder.encode(picture, true, levels[i]));
    ASSERT_TRUE(outputs.waitFor(i + 1));
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto& [frame, failed] = outputs.results[i];
    ASSERT_TRUE(frame);
    test::VideoDecoderProbe decoder(codec == VideoCodec::hevc);
    const auto decoded = decoder.decode(frame->data);
    ASSERT_TRUE(decoded);
    // Measures the decoded picture against both candidates; the smaller error tells which of them
    // was encoded. The high bitrate keeps coding loss from hiding the difference.
    const double fromPicture = meanLumaError(*picture, *decoded);
    const double fromSoftened = meanLumaError(*softened, *decoded);
    if (levels[i] == Quality::quick) {
      EXPECT_LT(fromSoftened, fromPicture);
    } else {
      EXPECT_LT(fromPicture, fromSoftened);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) {
                           // The name becomes the end of the test's name, where only letters,
                           // digits and underscores are allowed, so the codec's display name with
                           // its dot would not do.
                           return info.param == VideoCodec::hevc ? "hevc" : "h264";
                         });

// The raw values travel in the configuration record, where 1 stands for H.264, so they must not
// change. Values outside 1 and 2 give no codec instead of a default.
TEST(VideoCodecTest, RawValuesNamesAndTypes) {
  EXPECT_EQ(videoCodecFromRaw(1), VideoCodec::h264);
  EXPECT_EQ(videoCodecFromRaw(2), VideoCodec::hevc);
  EXPECT_EQ(videoCodecFromRaw(0), std::nullopt);
  EXPECT_EQ(videoCodecFromRaw(3), std::nullopt);
  EXPECT_EQ(videoCodecName(VideoCodec::h264), "H.264");
  EXPECT_EQ(videoCodecName(VideoCodec::hevc), "HEVC");
  EXPECT_EQ(videoCodecType(VideoCodec::hevc), "hvc1");
}

// A lower quantiser keeps more detail. The normal level has none, which leaves the choice to rate
// control, and H.264 sits two above HEVC at each other level.
TEST(VideoEncoderTest, QualityTable) {
  struct Case {
    Quality quality;
    std::optional<int> hevc;
    std::optional<int> h264;
  };
  for (const auto& c :
       {Case{Quality::normal, std::nullopt, std::nullopt}, Case{Quality::quick, 44, 46},
        Case{Quality::sharp, 32, 34}, Case{Quality::sharpest, 30, 32}}) {
    EXPECT_EQ(VideoEncoder::baseFrameQP(VideoCodec::hevc, c.quality), c.hevc);
    EXPECT_EQ(VideoEncoder::baseFrameQP(VideoCodec::h264, c.quality), c.h264);
  }
}

// Keeps the order of the writes and any repeats, so comparing the result with a list checks the
// sequence as well as the set.
std::vector<CompressionProperty> propertyKeys(const test::FakeCompressionRecord& record) {
  std::vector<CompressionProperty> keys;
  for (const auto& [key, value] : record.properties) keys.push_back(key);
  return keys;
}

TEST(VideoEncoderTest, SoftwareOnlyTakesTheThirdAttemptWithHighProfileAndNoFrameDelay) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  // Only two failures are listed, so the third attempt succeeds. The attempts give up low latency
  // first and the hardware requirement second.
  factory->attemptStatus = {-12908, -12908};
  VideoEncoder encoder(
      VideoCodec::h264, 640, 480, 60, 8'000'000, false, [](auto, bool) {}, factory);
  ASSERT_EQ(factory->attempts.size(), 3u);
  EXPECT_TRUE(factory->attempts[0].lowLatencyRateControl && factory->attempts[0].requireHardware);
  EXPECT_TRUE(!factory->attempts[1].lowLatencyRateControl && factory->attempts[1].requireHardware);
  EXPECT_TRUE(!factory->attempts[2].lowLatencyRateControl && !factory->attempts[2].requireHardware);
  EXPECT_FALSE(encoder.lowLatency());
  using P = CompressionProperty;
  EXPECT_EQ(propertyKeys(*factory->record),
            (std::vector<P>{P::realTime, P::allowFrameReordering, P::profileLevel,
                            P::maxKeyFrameInterval, P::expectedFrameRate, P::colorPrimaries,
                            P::transferFunction, P::yCbCrMatrix, P::maxFrameDelayCount,
                            P::maxAllowedFrameQP, P::averageBitRate, P::dataRateLimits}));
  const auto& props = factory->record->properties;
  EXPECT_EQ(std::get<ProfileLevel>(props[2].second), ProfileLevel::h264High);
  EXPECT_EQ(std::get<std::int64_t>(props[3].second), 0);
  EXPECT_EQ(std::get<std::int64_t>(props[4].second), 60);
  EXPECT_EQ(std::get<std::string>(props[5].second), "ITU_R_709_2");
  EXPECT_EQ(std::get<std::int64_t>(props[9].second), 40);
  EXPECT_EQ(std::get<std::int64_t>(props[10].second), 8'000'000);
  // 8,000,000 bits are 1,000,000 bytes a second, and the limit allows one and a half times that:
  // 1,500,000 bytes in 1.0 second.
  EXPECT_EQ(std::get<DataRateLimits>(props[11].second), (DataRateLimits{{1'500'000, 1.0}}));
  EXPECT_EQ(factory->record->prepared, 1);
}

TEST(VideoEncoderTest, LowLatencyFirstAttemptUsesConstrainedHighAndNoFrameDelayProperty) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  // Refused properties are tolerated.
  factory->refused = {{CompressionProperty::realTime, -1}, {CompressionProperty::profileLevel, -2}};
  VideoEncoder encoder(
      VideoCodec::h264, 640, 480, 30, 8'000'000, true, [](auto, bool) {}, factory);
  EXPECT_EQ(factory->attempts.size(), 1u);
  EXPECT_TRUE(encoder.lowLatency());
  const auto keys = propertyKeys(*factory->record);
  // Low latency leaves this property out altogether, so the entries after it move up by one
  // compared with the software case.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), CompressionProperty::maxFrameDelayCount), 0);
  // The profile was refused with -2 yet still appears at index 2: the fake records each write it
  // is asked for, and the encoder goes on after the refusal.
  EXPECT_EQ(std::get<ProfileLevel>(factory->record->properties[2].second),
            ProfileLevel::h264ConstrainedHigh);
  // The sixth constructor argument adds the second, short window: 0.1 second at 1,000,000 bytes a
  // second is 100,000, and two and a half times that is 250,000.
  EXPECT_EQ(std::get<DataRateLimits>(factory->record->properties.back().second),
            (DataRateLimits{{1'500'000, 1.0}, {250'000, 0.1}}));
}

TEST(VideoEncoderTest, HevcUsesMainAndItsOwnQuantiserCeiling) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  VideoEncoder encoder(
      VideoCodec::hevc, 640, 480, 60, 8'000'000, false, [](auto, bool) {}, factory);
  const auto& props = factory->record->properties;
  EXPECT_EQ(std::get<ProfileLevel>(props[2].second), ProfileLevel::hevcMain);
  // At index 8 rather than 9, because the first attempt succeeded and wrote no frame delay count.
  EXPECT_EQ(props[8].first, CompressionProperty::maxAllowedFrameQP);
  EXPECT_EQ(std::get<std::int64_t>(props[8].second), 38);
}

TEST(VideoEncoderTest, NoAttemptSucceedingThrows) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  // One failure for each attempt, so nothing is left to fall back on and the constructor throws;
  // the message names the codec and the size.
  factory->attemptStatus = {-1, -2, -3};
  try {
    VideoEncoder encoder(
        VideoCodec::hevc, 640, 480, 60, 8'000'000, false, [](auto, bool) {}, factory);
    FAIL() << "no throw";
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError::badMessage("no HEVC encoder for 640x480"));
  }
  EXPECT_EQ(factory->attempts.size(), 3u);
}

TEST(VideoEncoderTest, BitrateWritesApplyOnlyNewValues) {
  for (bool smooth : {false, true}) {
    auto factory = std::make_shared<FakeCompressionFactory>();
    VideoEncoder encoder(
        VideoCodec::h264, 640, 480, 60, 8'000'000, smooth, [](auto, bool) {}, factory);
    auto& props = factory->record->properties;
    const std::size_t before = props.size();
    // Repeating the current bitrate writes nothing. A new one appends exactly two entries, the
    // average first and then the limits derived from it.
    encoder.setBitrate(8'000'000);
    EXPECT_EQ(props.size(), before);
    encoder.setBitrate(4'000'000);
    ASSERT_EQ(props.size(), before + 2);
    EXPECT_EQ(std::get<std::int64_t>(props[before].second), 4'000'000);
    // 4,000,000 bits are 500,000 bytes a second, so the limits are 750,000 in a second and, when
    // the short window is on, 125,000 in a tenth.
    DataRateLimits expected = {{750'000, 1.0}};
    if (smooth) expected.emplace_back(125'000, 0.1);
    EXPECT_EQ(std::get<DataRateLimits>(props[before + 1].second), expected);
  }
}

TEST(VideoEncoderTest, FrameOptionsPerQualityAndKeyRequest) {
  struct Case {
    VideoCodec codec;
    bool forceKey;
    Quality quality;
    std::optional<FrameOptions> options;
  };
  // A plain picture at the normal level is submitted with no options at all. A key request alone
  // gives options without a quantiser, and the third field is set only for the quick level.
  for (const auto& c :
       {Case{VideoCodec::h264, false, Quality::normal, std::nullopt},
        Case{VideoCodec::h264, true, Quality::quick, FrameOptions{true, 46, true}},
        Case{VideoCodec::hevc, false, Quality::quick, FrameOptions{false, 44, true}},
        Case{VideoCodec::hevc, false, Quality::sharp, FrameOptions{false, 32}},
        Case{VideoCodec::hevc, true, Quality::normal, FrameOptions{true, std::nullopt}}}) {
    auto factory = std::make_shared<FakeCompressionFactory>();
    VideoEncoder encoder(
        c.codec, 64, 48, 60, 1'000'000, false, [](auto, bool) {}, factory);
    encoder.encode(std::make_shared<PixelBuffer>(PixelFormat::nv12, 64, 48), c.forceKey, c.quality);
    ASSERT_EQ(factory->record->submissions.size(), 1u);
    EXPECT_EQ(factory->record->submissions[0].options, c.options);
  }
}

TEST(VideoEncoderTest, OutputContractAndTimes) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  std::vector<std::pair<std::optional<EncodedFrame>, bool>> out;
  // The encoder reads this variable through the clock passed to it, so time stands still until the
  // test changes it.
  std::uint64_t now = 1000;
  VideoEncoder encoder(
      VideoCodec::h264, 64, 48, 60, 1'000'000, false,
      [&](std::optional<EncodedFrame> frame, bool failed) { out.emplace_back(frame, failed); },
      factory, [&] { return now; });
  auto picture = std::make_shared<PixelBuffer>(PixelFormat::nv12, 64, 48);
  // The clock did not move: times still increase.
  EXPECT_EQ(encoder.encode(picture, false, Quality::normal), 1000u);
  EXPECT_EQ(encoder.encode(picture, false, Quality::normal), 1001u);
  EXPECT_EQ(encoder.encode(picture, false, Quality::normal), 1002u);
  auto& subs = factory->record->submissions;
  ASSERT_EQ(subs.size(), 3u);

  // The session gives units with a four-byte length in front: here 2, then 0x65 and 0xaa. The
  // output replaces the length with a start code and, as the sample is not marked as dependent,
  // puts both parameter sets ahead of it.
  CompressedSample sample;
  sample.data = {0, 0, 0, 2, 0x65, 0xaa};
  sample.ptsMicros = 1000;
  sample.parameterSets = std::vector<std::vector<std::uint8_t>>{{0x67, 1}, {0x68, 2}};
  // The three ways a submission can end: a sample gives a frame, a status other than zero gives a
  // failure, and a zero status without a sample gives neither, which means the picture was
  // dropped.
  subs[0].handler(0, sample);
  subs[1].handler(-5, std::nullopt);
  subs[2].handler(0, std::nullopt);
  ASSERT_EQ(out.size(), 3u);
  ASSERT_TRUE(out[0].first);
  EXPECT_FALSE(out[0].second);
  EXPECT_EQ(out[0].first->data,
            (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 0xaa}));
  EXPECT_EQ(out[0].first->ptsMicros, 1000u);
  EXPECT_EQ(out[1], (std::pair<std::optional<EncodedFrame>, bool>{std::nullopt, true}));
  EXPECT_EQ(out[2], (std::pair<std::optional<EncodedFrame>, bool>{std::nullopt, false}));

  // Ended session: nothing is submitted and no output comes.
  encoder.invalidate();
  EXPECT_TRUE(factory->record->destroyed);
  EXPECT_EQ(factory->record->completed, 1);
  EXPECT_EQ(encoder.encode(picture, false, Quality::normal), std::nullopt);
  EXPECT_EQ(out.size(), 3u);
}

TEST(VideoEncoderTest, RefusedSubmissionFailsAtOnce) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  // The refusal is reported twice over: encode returns no time, and the output is called with the
  // failure flag before encode returns, so no wait is needed.
  factory->submitStatus = -12911;
  std::vector<bool> failures;
  VideoEncoder encoder(
      VideoCodec::h264, 64, 48, 60, 1'000'000, false,
      [&](std::optional<EncodedFrame> frame, bool failed) {
        EXPECT_FALSE(frame);
        failures.push_back(failed);
      },
      factory);
  EXPECT_EQ(encoder.encode(std::make_shared<PixelBuffer>(PixelFormat::nv12, 64, 48), false,
                           Quality::normal),
            std::nullopt);
  EXPECT_EQ(failures, std::vector<bool>{true});
}

TEST(VideoEncoderTest, OutputOfAGoneEncoderIsDropped) {
  auto factory = std::make_shared<FakeCompressionFactory>();
  int calls = 0;
  CompressionSession::Handler handler;
  {
    VideoEncoder encoder(
        VideoCodec::h264, 64, 48, 60, 1'000'000, false, [&](auto, bool) { ++calls; }, factory);
    encoder.encode(std::make_shared<PixelBuffer>(PixelFormat::nv12, 64, 48), false,
                   Quality::normal);
    // A copy of the handler outlives the encoder, as a session that answers late would hold one.
    handler = factory->record->submissions[0].handler;
  }
  // Neither a dropped picture nor a failure may reach the output now, since whatever its closure
  // refers to could be gone along with the encoder.
  handler(0, std::nullopt);
  handler(-1, std::nullopt);
  EXPECT_EQ(calls, 0);
}

// The program's nice() still lowers the priority of any other caller's thread, as libc's does.
TEST(VideoEncoderTest, NiceOutsideTheEncoderLowersTheCallersPriority) {
  int before = 0, returned = 0, after = 0, otherAfter = 0;
  // Runs on a thread of its own because Linux keeps the nice value per thread and an ordinary user
  // cannot raise the priority again; the test thread stays as it was.
  std::thread caller([&] {
    before = getpriority(PRIO_PROCESS, 0);
    errno = 0;
    returned = nice(3);
    after = getpriority(PRIO_PROCESS, 0);
  });
  caller.join();
  otherAfter = getpriority(PRIO_PROCESS, 0);
  // 19 is the weakest priority, so the sum is capped there: from 18 a step of 3 gives 19, not 21.
  EXPECT_EQ(after, std::min(before + 3, 19));
  EXPECT_EQ(returned, after);
  EXPECT_EQ(otherAfter, before) << "only the calling thread changes";
}

TEST(VideoEncoderTest, AnnexBWalker) {
  using Sets = std::vector<std::vector<std::uint8_t>>;
  struct Case {
    const char* name;
    Bytes data;
    std::optional<bool> notSync;
    Bytes expected;
    bool key;
  };
  const Sets sets = {{0x40, 1}, {0x42, 2}, {0x44, 3}};
  // The three sets above as the encoder should write them, each behind a start code. They are
  // reported for every case but stand at the head of the data only in key frames.
  const Bytes setBytes = {0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 2, 0, 0, 0, 1, 0x44, 3};
  auto keyed = [&](Bytes units) {
    Bytes out = setBytes;
    out.insert(out.end(), units.begin(), units.end());
    return out;
  };
  // Covers where the walk stops. A zero length ends it even with bytes left over, a length of 9
  // with two bytes remaining drops that unit whole, and fewer than four trailing bytes cannot hold
  // a length. The units before the stop are kept. A missing sync mark counts as a key frame, just
  // like a false one.
  const std::vector<Case> cases = {
      {"two units, not sync",
       {0, 0, 0, 1, 9, 0, 0, 0, 2, 7, 8},
       true,
       {0, 0, 0, 1, 9, 0, 0, 0, 1, 7, 8},
       false},
      {"no attachments is a key frame",
       {0, 0, 0, 1, 9},
       std::nullopt,
       keyed({0, 0, 0, 1, 9}),
       true},
      {"5 then 0 then more",
       {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 9, 9, 9, 9, 9},
       true,
       {0, 0, 0, 1, 1, 2, 3, 4, 5},
       false},
      {"last length past the end", {0, 0, 0, 1, 6, 0, 0, 0, 9, 1, 2}, true, {0, 0, 0, 1, 6}, false},
      {"trailing bytes shorter than a length",
       {0, 0, 0, 1, 6, 0, 0},
       false,
       keyed({0, 0, 0, 1, 6}),
       true},
  };
  for (const auto& c : cases) {
    CompressedSample sample;
    sample.data = c.data;
    sample.notSync = c.notSync;
    sample.parameterSets = sets;
    // The frame's time comes from the second argument, not from the sample.
    auto frame = VideoEncoder::annexB(sample, 77);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->data, c.expected) << c.name;
    EXPECT_EQ(frame->isKey, c.key) << c.name;
    EXPECT_EQ(frame->ptsMicros, 77u) << c.name;
    EXPECT_EQ(frame->parameterSets, setBytes) << c.name;
  }
  CompressedSample noFormat;
  noFormat.data = {0, 0, 0, 1, 9};
  // Without parameter sets there is no frame at all, whereas a list that is present but empty
  // still gives one, with no set bytes.
  EXPECT_FALSE(VideoEncoder::annexB(noFormat, 0));
  CompressedSample emptySets;
  emptySets.data = {0, 0, 0, 1, 9};
  emptySets.parameterSets = Sets{};
  EXPECT_EQ(VideoEncoder::annexB(emptySets, 0)->parameterSets, Bytes{});
}

}  // namespace
}  // namespace tessaranth
