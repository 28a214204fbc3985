// The video round trips and the quick switch on the product's encoders and decoder, and on
// broken ones: a broken component fails its own cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "selftest/self_test.h"

namespace tessaranth::test {
namespace {

// Runs the video part of a SelfTest with parts swapped out and compares the lines it prints with
// exact lists. Recorded collects the lines; hooked() wraps the system's encoder sessions so that
// Hooks can alter or drop outputs, holdingBack() delays decoded pictures, and SizedFactory stands
// in for the encoder with chosen frame sizes. The parts go into decodeRoundTrip() or
// quickSwitch(), and verdicts come back as "ok " and "FAIL " lines. The SelfTest's callback points
// at its Recorded, so a run keeps it in place, neither copied nor moved.
struct Recorded {
  std::vector<std::string> lines;
  SelfTest test{[this](std::string_view line) { lines.emplace_back(line); }, true};

  std::vector<std::string> failed() const {
    std::vector<std::string> labels;
    for (const std::string& line : lines) {
      if (line.starts_with("FAIL ")) labels.push_back(line.substr(5, line.rfind(" (line ") - 5));
    }
    return labels;
  }
  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The lines that start with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      // The prefix stays on, unlike in failed(), so expected values are written with their "ok ".
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }
};

// The system's sessions with a hook on what goes in and what comes out.
struct Hooks {
  // Changes the options of submission number `index` (from 0).
  std::function<void(int index, std::optional<FrameOptions>& options)> submit;
  // Changes output number `index`; false: the output never reaches the encoder.
  std::function<bool(int index, std::optional<CompressedSample>& sample)> output;
  // Makes create() answer with an error code, so there is no session and neither hook runs.
  bool refuseSessions = false;
};

// Passes calls through to the real session, but routes the options through `submit` and the
// answers through `output`. Submissions and outputs are numbered separately, each from 0 for every
// session, so a hook can pick out one frame of one run.
class HookedSession final : public CompressionSession {
 public:
  HookedSession(std::unique_ptr<CompressionSession> inner, std::shared_ptr<const Hooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

  int setProperty(CompressionProperty property, const PropertyValue& value) override {
    return inner_->setProperty(property, value);
  }
  int prepareToEncodeFrames() override { return inner_->prepareToEncodeFrames(); }
  int encodeFrame(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros,
                  const std::optional<FrameOptions>& options, Handler handler) override {
    std::optional<FrameOptions> changed = options;
    // The hook works on a copy, since the caller's options are const. The number moves on only
    // when a hook is set.
    if (hooks_->submit) hooks_->submit(submitted_++, changed);
    // The handler captures shared pointers and not `this`, so it stays valid if an output arrives
    // after this wrapper is gone.
    auto hooks = hooks_;
    auto outputs = outputs_;
    return inner_->encodeFrame(
        std::move(picture), ptsMicros, changed,
        [hooks, outputs, handler](int status, std::optional<CompressedSample> sample) {
          // The number is taken before the hook decides, so a dropped output still uses one up.
          // The counter is atomic because outputs may arrive on another thread than the one that
          // submits.
          const int index = (*outputs)++;
          // Returning here means the caller's handler isn't called at all for that frame, not even
          // with an error.
          if (hooks->output && !hooks->output(index, sample)) return;
          handler(status, std::move(sample));
        });
  }
  void completeFrames() override { inner_->completeFrames(); }

 private:
  std::unique_ptr<CompressionSession> inner_;
  std::shared_ptr<const Hooks> hooks_;
  int submitted_ = 0;
  std::shared_ptr<std::atomic<int>> outputs_ = std::make_shared<std::atomic<int>>(0);
};

class HookedFactory final : public CompressionSessionFactory {
 public:
  explicit HookedFactory(Hooks hooks) : hooks_(std::make_shared<const Hooks>(std::move(hooks))) {}

  std::variant<std::unique_ptr<CompressionSession>, int> create(
      CompressionCodec codec, int width, int height, const CompressionSpec& spec) override {
    // Failure is the int side of the variant; the system factory isn't asked at all.
    if (hooks_->refuseSessions) return -12915;
    auto made = system_->create(codec, width, height, spec);
    // Only a session that was made gets wrapped. An error code from the system falls through to
    // the last return as it is.
    if (auto* session = std::get_if<std::unique_ptr<CompressionSession>>(&made)) {
      return std::make_unique<HookedSession>(std::move(*session), hooks_);
    }
    return made;
  }

 private:
  std::shared_ptr<const Hooks> hooks_;
  std::shared_ptr<CompressionSessionFactory> system_ = CompressionSessionFactory::system();
};

// Replaces the encoder side only; the decoder stays what a default VideoParts holds.
VideoParts hooked(Hooks hooks) {
  VideoParts parts;
  parts.compression = std::make_shared<HookedFactory>(std::move(hooks));
  return parts;
}

// The software decoder, but every picture comes out one call late.
VideoParts::Opened holdingBack(const VideoFormat& format) {
  VideoParts::Opened opened = VideoParts::softwareDecoder(format);
  if (std::holds_alternative<VideoDecoder::Error>(opened)) return opened;
  VideoParts::Decode inner = std::get<VideoParts::Decode>(opened);
  // The slot is shared, so copies of the returned function work on the same held picture.
  auto held = std::make_shared<std::optional<DecodedFrame>>();
  return VideoParts::Decode([inner, held](const CompressedSample& sample) {
    VideoDecoder::Result result = inner(sample);
    VideoDecoder::Result out;
    // The held picture must leave before the new one is stored, or nothing would be late. Over six
    // calls the first answers with a default Result, calls two to six give pictures one to five,
    // and picture six stays in the slot: the "decoded 5/6" expected below.
    if (*held) out = std::move(**held);
    held->reset();
    if (auto* picture = std::get_if<DecodedFrame>(&result)) *held = std::move(*picture);
    return out;
  });
}

// Each entry starts with its separator because the codec's name is put in front. The order is the
// order of printing, and the test compares whole lists.
const std::vector<std::string> kRoundTripCases = {
    ": encoded 6 frames",     ": parameter sets",       ": format size",
    ": no decode errors (0)", ": decoded 6/6",          ": decoded size (640, 480)",
    ": display immediately",  ": delta frames not sync"};

TEST(VideoRoundTripChecksTest, BothCodecsPassOnTheProduct) {
  Recorded real;
  real.test.decodeRoundTrip(VideoCodec::h264);
  real.test.decodeRoundTrip(VideoCodec::hevc);
  // Guards that hold print nothing: eight passes per codec, in order.
  std::vector<std::string> expected;
  for (const std::string codec : {"H.264", "HEVC"}) {
    for (const std::string& label : kRoundTripCases) expected.push_back("ok " + codec + label);
  }
  EXPECT_EQ(real.lines, expected);
}

TEST(VideoRoundTripChecksTest, ABrokenComponentFailsItsCases) {
  Hooks deltaFirst;
  deltaFirst.output = [](int index, std::optional<CompressedSample>& sample) {
    // The sample is changed in place and still delivered, so six frames are counted and the
    // key-frame guard is what trips.
    if (index == 0 && sample) sample->notSync = true;
    return true;
  };
  Hooks refused;
  refused.refuseSessions = true;

  struct Case {
    const char* name;
    VideoParts parts;
    std::vector<std::string> failed;
    std::vector<std::string> ok;  // every pass printed, in order
  };
  VideoParts holding;
  holding.openDecoder = holdingBack;
  VideoParts refusingDecoder;
  refusingDecoder.openDecoder = [](const VideoFormat&) -> VideoParts::Opened {
    // This code turns up in the expected label, "H.264: decoder (-1094995529)", after the three
    // cases that need no open decoder.
    return VideoDecoder::Error::of(-1094995529);
  };
  const std::vector<Case> cases = {
      {"a decoder holding one picture back",
       holding,
       {"H.264: decoded 5/6", "H.264: display immediately"},
       {"ok H.264: encoded 6 frames", "ok H.264: parameter sets", "ok H.264: format size",
        "ok H.264: no decode errors (0)", "ok H.264: decoded size (640, 480)",
        "ok H.264: delta frames not sync"}},
      {"a first frame that is no key frame ends the group",
       hooked(deltaFirst),
       {"H.264: first frame is a key frame"},
       {"ok H.264: encoded 6 frames"}},
      {"no encoder", hooked(refused), {"H.264 encoder"}, {}},
      {"a decoder that does not open",
       refusingDecoder,
       {"H.264: decoder (-1094995529)"},
       {"ok H.264: encoded 6 frames", "ok H.264: parameter sets", "ok H.264: format size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Recorded for each case, so lines of one run don't count in the next.
    Recorded run;
    run.test.decodeRoundTrip(VideoCodec::h264, c.parts);
    EXPECT_EQ(run.failed(), c.failed);
    EXPECT_EQ(run.starting("ok "), c.ok);
  }
}

// A session that answers every frame at once with a sample whose size depends only on the
// frame's fixed quantiser: the quick switch's verdicts without the real encoders' rate control,
// which depends on the wall clock.
class SizedSession final : public CompressionSession {
 public:
  explicit SizedSession(std::function<std::size_t(std::optional<int> qp)> size)
      : size_(std::move(size)) {}
  int setProperty(CompressionProperty, const PropertyValue&) override { return 0; }
  int prepareToEncodeFrames() override { return 0; }
  int encodeFrame(std::shared_ptr<const PixelBuffer>, std::uint64_t ptsMicros,
                  const std::optional<FrameOptions>& options, Handler handler) override {
    // Missing options count as no fixed quantiser, the same as options that don't set one.
    const std::size_t bytes = size_(options ? options->baseFrameQP : std::nullopt);
    CompressedSample sample;
    // One unit behind its 4-byte length.
    sample.data = {static_cast<std::uint8_t>(bytes >> 24), static_cast<std::uint8_t>(bytes >> 16),
                   static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes)};
    // Resizing keeps the four length bytes and adds `bytes` filler bytes behind them. For kPlain
    // that makes 4 + 102396 = 102400 bytes, exactly 100 KB.
    sample.data.resize(4 + bytes, 0x26);
    // A frame is a sync frame only if the caller forced a key frame; the first frame gets no
    // special treatment.
    sample.notSync = !(options && options->forceKeyFrame);
    sample.ptsMicros = ptsMicros;
    sample.parameterSets = std::vector<std::vector<std::uint8_t>>{{0x40, 1}, {0x42, 1}, {0x44, 1}};
    // The answer is given before encodeFrame returns, so completeFrames has nothing to wait for.
    handler(0, std::move(sample));
    return 0;
  }
  void completeFrames() override {}

 private:
  std::function<std::size_t(std::optional<int>)> size_;
};

class SizedFactory final : public CompressionSessionFactory {
 public:
  explicit SizedFactory(std::function<std::size_t(std::optional<int>)> size)
      : size_(std::move(size)) {}
  std::variant<std::unique_ptr<CompressionSession>, int> create(CompressionCodec, int, int,
                                                                const CompressionSpec&) override {
    // Each session gets its own copy of the size function. Codec, dimensions and spec play no
    // part.
    return std::make_unique<SizedSession>(size_);
  }

 private:
  std::function<std::size_t(std::optional<int>)> size_;
};

TEST(VideoRoundTripChecksTest, TheQuickSwitchComparesTheLevelsSizes) {
  // Payload sizes: each frame comes out with a 4-byte start code in place of its length.
  constexpr std::size_t kPlain = 100 * 1024 - 4;
  // The quick level's quantiser (44) and the sharp one's (32) for HEVC.
  const auto levels = [](std::size_t quick) {
    // `quick` is captured by value because the returned function outlives this call.
    return [quick](std::optional<int> qp) -> std::size_t {
      if (qp == 44) return quick;
      if (qp == 32) return 150 * 1024 - 4;
      // Another quantiser, or none, gives 100 KB, the size the quick frame is compared with.
      return kPlain;
    };
  };
  struct Case {
    const char* name;
    std::function<std::size_t(std::optional<int>)> size;
    std::vector<std::string> failed;
  };
  // 50 KB against 100 KB is half and passes. 70 against 100 is just 0.7 and has to fail, which
  // pins the comparison as strict. With one size for every quantiser, both verdicts fail.
  const std::vector<Case> cases = {
      {"levels in effect", levels(50 * 1024 - 4), {}},
      // Exactly 0.7 of the sharp run's frame is not smaller.
      {"quick at exactly 0.7",
       levels(70 * 1024 - 4),
       {"a whole-screen change goes out at least 30% smaller when quick (70 KB vs 100 KB)"}},
      {"levels ignored",
       [](std::optional<int>) { return kPlain; },
       {"a whole-screen change goes out at least 30% smaller when quick (100 KB vs 100 KB)",
        "the picture is sent sharp again right after (100 KB)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoParts parts;
    parts.compression = std::make_shared<SizedFactory>(c.size);
    Recorded run;
    run.test.quickSwitch(parts);
    EXPECT_EQ(run.failed(), c.failed);
    // Each verdict prints one line, passed or failed, so two lines show that both were reached.
    EXPECT_EQ(run.lines.size(), 2u) << ::testing::PrintToString(run.lines);
  }
}

TEST(VideoRoundTripChecksTest, TheQuickSwitchPassesOnTheProduct) {
  Recorded real;
  real.test.quickSwitch();
  EXPECT_EQ(real.failed(), std::vector<std::string>{});
  const std::vector<std::string> passed = real.starting("ok ");
  // An ASSERT, because passed[0] and passed[1] are read next. Only the start of each line is
  // compared: the sizes in brackets come from the real encoder and can vary.
  ASSERT_EQ(passed.size(), 2u) << ::testing::PrintToString(real.lines);
  EXPECT_TRUE(
      passed[0].starts_with("ok a whole-screen change goes out at least 30% smaller when quick ("));
  EXPECT_TRUE(passed[1].starts_with("ok the picture is sent sharp again right after ("));
}

TEST(VideoRoundTripChecksTest, TheQuickSwitchGuardFailsOnAShortListOrNoEncoder) {
  Hooks lost;
  // One output of each run never arrives: the list is one short, and is never read past.
  lost.output = [](int index, std::optional<CompressedSample>&) { return index != 5; };
  Hooks refused;
  refused.refuseSessions = true;
  // A lost sixth output and a refused session must both end in the same single guard failure, with
  // neither size verdict printed.
  for (const Hooks& hooks : {lost, refused}) {
    Recorded run;
    run.test.quickSwitch(hooked(hooks));
    EXPECT_EQ(run.failed(), std::vector<std::string>{"encoder: quick switch ran"});
    EXPECT_EQ(run.lines.size(), 1u) << ::testing::PrintToString(run.lines);
  }
}

}  // namespace
}  // namespace tessaranth::test
