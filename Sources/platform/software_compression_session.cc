#include "platform/software_compression_session.h"

extern "C" {
#include <x264.h>
}
#include <dlfcn.h>
#include <libyuv/planar_functions.h>
#include <sys/resource.h>
#include <x265.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/never_destroyed.h"
#include "base/serial_queue.h"
#include "platform/picture_softener.h"

namespace tessaranth {
namespace {

using Nal = std::vector<std::uint8_t>;

// The H.264 / HEVC NAL unit type of a unit without its start code.
int h264Type(const std::uint8_t* p) { return p[0] & 0x1f; }
int hevcType(const std::uint8_t* p) { return (p[0] >> 1) & 0x3f; }

// Strips a 3- or 4-byte start code, so that both kinds come out alike.
std::pair<const std::uint8_t*, std::size_t> withoutStartCode(const std::uint8_t* p, std::size_t n) {
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return {p + 4, n - 4};
  if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return {p + 3, n - 3};
  return {p, n};
}

void appendLengthPrefixed(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n) {
  const auto size = static_cast<std::uint32_t>(n);
  out.push_back(static_cast<std::uint8_t>(size >> 24));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), p, p + n);
}

// The bits of a rate limit list: VBV peak rate from the one-second window, VBV buffer from the
// tightest window (a quarter second's worth when the short window is present).
struct Vbv {
  int maxKbps = 0;
  int bufferKbits = 0;
};
Vbv vbvFrom(const DataRateLimits& limits) {
  Vbv vbv;
  for (const auto& [bytes, window] : limits) {
    if (bytes <= 0 || window <= 0) continue;
    const double kbitsPerSecond = bytes * 8 / 1000 / window;
    const int buffer = static_cast<int>(bytes * 8 / 1000);
    if (window >= 1.0) vbv.maxKbps = static_cast<int>(kbitsPerSecond);
    if (vbv.bufferKbits == 0 || buffer < vbv.bufferKbits) vbv.bufferKbits = buffer;
  }
  if (vbv.maxKbps == 0 && vbv.bufferKbits > 0) vbv.maxKbps = vbv.bufferKbits;
  return vbv;
}

// Shared by both codecs: the encoder thread and the order of work on it.
class ThreadedSession : public CompressionSession {
 public:
  ThreadedSession(int width, int height)
      : width_(width),
        height_(height),
        queue_(std::make_unique<SerialQueue>("tessaranth.encoder", Clock::system(),
                                             SerialQueue::Threading::dedicatedThread)) {}

  // Waits for the frames queued on the encoder thread: for the self-test and tests; the stream
  // pipeline ends its encoder without it.
  void completeFrames() override {
    queue_->sync([] {});
  }

 protected:
  // Runs `work` on the encoder thread and waits for it: behind at most the one picture the
  // pipeline lets into the encoder (and a still screen's few flush copies), a wait bounded by
  // that work. The session closes there before it goes, so that none of its timers outlives the
  // process's shared threads.
  void onEncoderThread(const std::function<void()>& work) {
    if (queue_->isCurrent()) {
      work();
    } else {
      queue_->sync(work);
    }
  }

  // Runs `change` now when the encoder is not open yet, else on the encoder thread followed by
  // a reconfiguration, so the caller never waits for a frame in progress.
  template <typename Change>
  void change(Change&& apply) {
    if (!opened_) {
      apply();
      return;
    }
    queue_->async([this, apply = std::forward<Change>(apply)]() mutable {
      apply();
      reconfigure();
    });
  }
  virtual void reconfigure() = 0;

  // The picture a frame is encoded from: a softened copy for a coarse frame, since the library
  // would hold its quantiser at the ceiling and the frame would come out nearly full size; the
  // picture itself otherwise. On the encoder thread.
  const PixelBuffer& source(const PixelBuffer& picture,
                            const std::optional<FrameOptions>& options) {
    if (!options || !options->coarse) return picture;
    const PixelBuffer* softened = softener_.soften(picture);
    return softened ? *softened : picture;
  }

  int width_;
  int height_;
  bool opened_ = false;  // written on the caller's queue before the first frame only
  std::unique_ptr<SerialQueue> queue_;

 private:
  PictureSoftener softener_;  // the encoder thread's own
};

// Sliced threads for pictures `height` rows high: one per 180 rows (six at 1080p, four at
// 720p), at most one per core. More threads than that only cost their start (x264's own choice
// is one and a half per core, each made at every stream's start) and cut the picture into slices
// too thin to gain from.
int slicedThreads(int height) {
  constexpr int kRowsPerThread = 180;
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return std::clamp((height + kRowsPerThread - 1) / kRowsPerThread, 1, cores);
}

class X264Session final : public ThreadedSession {
 public:
  X264Session(int width, int height) : ThreadedSession(width, height) {
    x264_param_default_preset(&param_, "ultrafast", "zerolatency");
    // Every thread on the one picture in the encoder, each on its own slices: frame threads
    // would hold each picture back by the others in flight (about 120 ms more at 1080p60 on
    // 8 cores, where sliced threads take about 11 ms a picture).
    param_.b_sliced_threads = 1;
    param_.i_threads = slicedThreads(height);
    param_.i_width = width;
    param_.i_height = height;
    param_.i_csp = X264_CSP_NV12;
    param_.i_log_level = X264_LOG_NONE;
    param_.b_annexb = 0;  // 4-byte lengths, the sample form the video encoder walks
    param_.b_repeat_headers = 0;
    param_.i_bframe = 0;
    param_.i_timebase_num = 1;
    param_.i_timebase_den = 1000000;
    // Frame durations from the rate, not from the next frame's time: the latter holds every
    // frame back until its successor arrives.
    param_.b_vfr_input = 0;
    param_.rc.i_rc_method = X264_RC_ABR;
    param_.rc.i_bitrate = 8000;
  }
  ~X264Session() override {
    onEncoderThread([this] {
      if (encoder_) x264_encoder_close(encoder_);
      encoder_ = nullptr;
    });
  }

  int setProperty(CompressionProperty property, const PropertyValue& value) override {
    const auto* number = std::get_if<std::int64_t>(&value);
    const auto* flag = std::get_if<bool>(&value);
    switch (property) {
      case CompressionProperty::realTime:
        return flag ? 0 : kCompressionPropertyUnsupported;
      case CompressionProperty::allowFrameReordering:
        if (!flag || *flag) return kCompressionPropertyUnsupported;
        change([this] { param_.i_bframe = 0; });
        return 0;
      case CompressionProperty::profileLevel: {
        const auto* level = std::get_if<ProfileLevel>(&value);
        if (!level || *level == ProfileLevel::hevcMain || opened_)
          return kCompressionPropertyUnsupported;
        // Constrained High is High without B-frames, which this session never makes.
        profile_ = "high";
        return 0;
      }
      case CompressionProperty::maxKeyFrameInterval:
        if (!number || opened_) return kCompressionPropertyUnsupported;
        param_.i_keyint_max = *number <= 0 ? X264_KEYINT_MAX_INFINITE : static_cast<int>(*number);
        return 0;
      case CompressionProperty::expectedFrameRate:
        if (!number || *number <= 0 || opened_) return kCompressionPropertyUnsupported;
        param_.i_fps_num = static_cast<std::uint32_t>(*number);
        param_.i_fps_den = 1;
        return 0;
      case CompressionProperty::colorPrimaries:
      case CompressionProperty::transferFunction:
      case CompressionProperty::yCbCrMatrix: {
        const auto* name = std::get_if<std::string>(&value);
        if (!name || *name != kItuR709 || opened_) return kCompressionPropertyUnsupported;
        param_.vui.b_fullrange = 0;
        if (property == CompressionProperty::colorPrimaries) param_.vui.i_colorprim = 1;
        if (property == CompressionProperty::transferFunction) param_.vui.i_transfer = 1;
        if (property == CompressionProperty::yCbCrMatrix) param_.vui.i_colmatrix = 1;
        return 0;
      }
      case CompressionProperty::maxFrameDelayCount:
        if (!number || *number != 0 || opened_) return kCompressionPropertyUnsupported;
        param_.i_sync_lookahead = 0;
        param_.rc.i_lookahead = 0;
        param_.i_bframe = 0;
        return 0;
      case CompressionProperty::maxAllowedFrameQP:
        if (!number || *number < 0 || *number > 51) return kCompressionPropertyUnsupported;
        change([this, qp = static_cast<int>(*number)] { param_.rc.i_qp_max = qp; });
        return 0;
      case CompressionProperty::averageBitRate:
        if (!number || *number <= 0) return kCompressionPropertyUnsupported;
        change([this, kbps = static_cast<int>(std::max<std::int64_t>(*number / 1000, 1))] {
          param_.rc.i_bitrate = kbps;
        });
        return 0;
      case CompressionProperty::dataRateLimits: {
        const auto* limits = std::get_if<DataRateLimits>(&value);
        if (!limits) return kCompressionPropertyUnsupported;
        const Vbv vbv = vbvFrom(*limits);
        change([this, vbv] {
          param_.rc.i_vbv_max_bitrate = vbv.maxKbps;
          param_.rc.i_vbv_buffer_size = vbv.bufferKbits;
        });
        return 0;
      }
    }
    return kCompressionPropertyUnsupported;
  }

  // Opens on the caller's thread: until it is open nothing runs on the encoder thread, so there
  // is nothing to wait for there.
  int prepareToEncodeFrames() override {
    if (opened_) return 0;
    return open();
  }

  int encodeFrame(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros,
                  const std::optional<FrameOptions>& options, Handler handler) override {
    if (!picture || picture->format() != PixelFormat::nv12 || picture->width() != width_ ||
        picture->height() != height_)
      return kCompressionFrameFailed;
    if (prepareToEncodeFrames() != 0) return kCompressionOpenFailed;
    queue_->async(
        [this, picture = std::move(picture), ptsMicros, options, handler = std::move(handler)] {
          const PixelBuffer& encoded = source(*picture, options);
          x264_picture_t in;
          x264_picture_init(&in);
          in.img.i_csp = X264_CSP_NV12;
          in.img.i_plane = 2;
          for (int i = 0; i < 2; ++i) {
            in.img.plane[i] = const_cast<std::uint8_t*>(encoded.plane(i));
            in.img.i_stride[i] = encoded.stride(i);
          }
          in.i_pts = static_cast<std::int64_t>(ptsMicros);
          if (options && options->forceKeyFrame) in.i_type = X264_TYPE_IDR;
          if (options && options->baseFrameQP) in.i_qpplus1 = *options->baseFrameQP + 1;
          x264_picture_t out;
          x264_nal_t* nals = nullptr;
          int count = 0;
          const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
          if (size < 0) return handler(kCompressionFrameFailed, std::nullopt);
          if (size == 0) return handler(0, std::nullopt);
          CompressedSample sample;
          sample.data.reserve(static_cast<std::size_t>(size));
          for (int i = 0; i < count; ++i) {
            // Lengths already lead each unit (b_annexb off); only the units themselves are kept.
            sample.data.insert(sample.data.end(), nals[i].p_payload,
                               nals[i].p_payload + nals[i].i_payload);
          }
          sample.notSync = !out.b_keyframe;
          sample.ptsMicros = static_cast<std::uint64_t>(out.i_pts);
          sample.parameterSets = parameterSets_;
          handler(0, std::move(sample));
        });
    return 0;
  }

 private:
  int open() {
    if (!profile_.empty() && x264_param_apply_profile(&param_, profile_.c_str()) < 0)
      return kCompressionOpenFailed;
    encoder_ = x264_encoder_open(&param_);
    if (!encoder_) return kCompressionOpenFailed;
    opened_ = true;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_, &nals, &count) >= 0) {
      for (int i = 0; i < count; ++i) {
        auto [p, n] = withoutStartCode(nals[i].p_payload + 4,
                                       static_cast<std::size_t>(nals[i].i_payload - 4));
        if (n > 0 && (h264Type(p) == 7 || h264Type(p) == 8)) parameterSets_.emplace_back(p, p + n);
      }
    }
    return 0;
  }
  void reconfigure() override {
    if (encoder_) x264_encoder_reconfig(encoder_, &param_);
  }

  x264_param_t param_{};
  std::string profile_;
  x264_t* encoder_ = nullptr;
  std::vector<Nal> parameterSets_;
};

// x265 keeps tables of its own for the whole process (about 10 MB of motion costs) until
// x265_cleanup, which may only run while no encoder is open: the encoders open and close through
// here, and the last to close lets the tables go.
class X265Library {
 public:
  // Never destroyed: an encoder that a queue closes while the process exits still comes here.
  static X265Library& shared() {
    static NeverDestroyed<X265Library> library;
    return library.get();
  }
  x265_encoder* open(x265_param* param) {
    std::lock_guard lock(mutex_);
    x265_encoder* encoder = x265_encoder_open(param);
    if (encoder) ++open_;
    return encoder;
  }
  void close(x265_encoder* encoder) {
    std::lock_guard lock(mutex_);
    x265_encoder_close(encoder);
    if (--open_ == 0) x265_cleanup();
  }

 private:
  std::mutex mutex_;
  int open_ = 0;
};

class X265Session final : public ThreadedSession {
 public:
  X265Session(int width, int height) : ThreadedSession(width, height) {
    param_ = x265_param_alloc();
    x265_param_default_preset(param_, "ultrafast", "zerolatency");
    param_->sourceWidth = width;
    param_->sourceHeight = height;
    param_->internalCsp = X265_CSP_I420;
    param_->logLevel = X265_LOG_NONE;
    param_->bAnnexB = 1;
    param_->bRepeatHeaders = 0;
    // Real time: each picture comes out before the next goes in, as the pipeline sends them, with
    // no look-ahead and no reordering; the threads work on that one picture in wavefront rows.
    // One slice: x265 holds every picture back by one more when a picture has several. A picture's
    // rows alone keep about one and a half cores busy, so a screen whose every part changes falls
    // behind: judge() then trades one picture of delay for a second frame thread.
    setFrameThreads(1);
    param_->bEnableWavefront = 1;
    param_->maxSlices = 1;
    param_->lookaheadDepth = 0;
    param_->bFrameAdaptive = 0;
    param_->bframes = 0;
    param_->rc.cuTree = 0;
    param_->fpsNum = 60;
    param_->fpsDenom = 1;
    param_->rc.rateControlMode = X265_RC_ABR;
    param_->rc.bitrate = 8000;
    param_->bEmitInfoSEI = 0;
    // Half-size chroma planes: the encoder reads planar 4:2:0, the pictures are bi-planar.
    chroma_[0].resize(static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2));
    chroma_[1].resize(chroma_[0].size());
  }
  ~X265Session() override {
    onEncoderThread([this] {
      flush_.cancel();
      if (encoder_) X265Library::shared().close(encoder_);
      encoder_ = nullptr;
    });
    x265_param_free(param_);
  }

  int setProperty(CompressionProperty property, const PropertyValue& value) override {
    const auto* number = std::get_if<std::int64_t>(&value);
    const auto* flag = std::get_if<bool>(&value);
    switch (property) {
      case CompressionProperty::realTime:
        return flag ? 0 : kCompressionPropertyUnsupported;
      case CompressionProperty::allowFrameReordering:
        if (!flag || *flag || opened_) return kCompressionPropertyUnsupported;
        param_->bframes = 0;
        return 0;
      case CompressionProperty::profileLevel: {
        const auto* level = std::get_if<ProfileLevel>(&value);
        if (!level || *level != ProfileLevel::hevcMain || opened_)
          return kCompressionPropertyUnsupported;
        main_ = true;
        return 0;
      }
      case CompressionProperty::maxKeyFrameInterval:
        if (!number || opened_) return kCompressionPropertyUnsupported;
        param_->keyframeMax = *number <= 0 ? -1 : static_cast<int>(*number);
        param_->keyframeMin = 0;
        return 0;
      case CompressionProperty::expectedFrameRate:
        if (!number || *number <= 0 || opened_) return kCompressionPropertyUnsupported;
        param_->fpsNum = static_cast<std::uint32_t>(*number);
        return 0;
      case CompressionProperty::colorPrimaries:
      case CompressionProperty::transferFunction:
      case CompressionProperty::yCbCrMatrix: {
        const auto* name = std::get_if<std::string>(&value);
        if (!name || *name != kItuR709 || opened_) return kCompressionPropertyUnsupported;
        param_->vui.bEnableVideoSignalTypePresentFlag = 1;
        param_->vui.bEnableColorDescriptionPresentFlag = 1;
        param_->vui.bEnableVideoFullRangeFlag = 0;
        param_->vui.videoFormat = 5;  // unspecified
        if (property == CompressionProperty::colorPrimaries) param_->vui.colorPrimaries = 1;
        if (property == CompressionProperty::transferFunction)
          param_->vui.transferCharacteristics = 1;
        if (property == CompressionProperty::yCbCrMatrix) param_->vui.matrixCoeffs = 1;
        return 0;
      }
      case CompressionProperty::maxFrameDelayCount:
        if (!number || *number != 0 || opened_) return kCompressionPropertyUnsupported;
        param_->lookaheadDepth = 0;
        param_->bframes = 0;
        setFrameThreads(1);
        return 0;
      case CompressionProperty::maxAllowedFrameQP:
        if (!number || *number < 0 || *number > 51) return kCompressionPropertyUnsupported;
        change([this, qp = static_cast<int>(*number)] { param_->rc.qpMax = qp; });
        return 0;
      case CompressionProperty::averageBitRate:
        if (!number || *number <= 0) return kCompressionPropertyUnsupported;
        change([this, kbps = static_cast<int>(std::max<std::int64_t>(*number / 1000, 1))] {
          param_->rc.bitrate = kbps;
        });
        return 0;
      case CompressionProperty::dataRateLimits: {
        const auto* limits = std::get_if<DataRateLimits>(&value);
        if (!limits) return kCompressionPropertyUnsupported;
        const Vbv vbv = vbvFrom(*limits);
        change([this, vbv] {
          param_->rc.vbvMaxBitrate = vbv.maxKbps;
          param_->rc.vbvBufferSize = vbv.bufferKbits;
        });
        return 0;
      }
    }
    return kCompressionPropertyUnsupported;
  }

  // Opens on the caller's thread: until it is open nothing runs on the encoder thread, so there
  // is nothing to wait for there.
  int prepareToEncodeFrames() override {
    if (opened_) return 0;
    return open();
  }

  int encodeFrame(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros,
                  const std::optional<FrameOptions>& options, Handler handler) override {
    if (!picture || picture->format() != PixelFormat::nv12 || picture->width() != width_ ||
        picture->height() != height_)
      return kCompressionFrameFailed;
    if (prepareToEncodeFrames() != 0) return kCompressionOpenFailed;
    queue_->async([this, picture = std::move(picture), ptsMicros, options,
                   handler = std::move(handler)]() mutable {
      flush_.cancel();
      adaptThreads(handler);
      encodeOne(*picture, static_cast<std::int64_t>(ptsMicros), options, handler, true);
      if (frameThreads_ > 1) holdForFlush(std::move(picture), ptsMicros, std::move(handler));
    });
    return 0;
  }

 private:
  // Encodes one picture and hands what comes out to `handler`: the picture itself with one frame
  // thread, an earlier one with more. `always`: the handler hears of every call, nothing out
  // included; otherwise only of a picture that came out.
  void encodeOne(const PixelBuffer& submitted, std::int64_t pts,
                 const std::optional<FrameOptions>& options, const Handler& handler, bool always) {
    const PixelBuffer& picture = source(submitted, options);
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaHeight = (height_ + 1) / 2;
    libyuv::SplitUVPlane(picture.plane(1), picture.stride(1), chroma_[0].data(), chromaWidth,
                         chroma_[1].data(), chromaWidth, chromaWidth, chromaHeight);
    x265_picture in;
    x265_picture_init(param_, &in);
    in.colorSpace = X265_CSP_I420;
    in.bitDepth = 8;
    in.planes[0] = const_cast<std::uint8_t*>(picture.plane(0));
    in.stride[0] = picture.stride(0);
    in.planes[1] = chroma_[0].data();
    in.planes[2] = chroma_[1].data();
    in.stride[1] = in.stride[2] = chromaWidth;
    in.pts = pts;
    if (options && options->forceKeyFrame) in.sliceType = X265_TYPE_IDR;
    if (options && options->baseFrameQP) in.forceqp = *options->baseFrameQP + 1;
    const auto started = std::chrono::steady_clock::now();
    const int result = drawOut(encoder_, &in, handler, always);
    if (result >= 0 && always) judge(std::chrono::steady_clock::now() - started);
  }

  // One call of the encoder (`in` null: a flush); what comes out goes to `handler`. The call's
  // result.
  int drawOut(x265_encoder* encoder, x265_picture* in, const Handler& handler, bool always) {
    x265_picture out;
    x265_picture_init(param_, &out);
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const int result = x265_encoder_encode(encoder, &nals, &count, in, &out);
    if (result < 0) {
      if (always) handler(kCompressionFrameFailed, std::nullopt);
      return result;
    }
    if (result == 0 || count == 0) {
      if (always) handler(0, std::nullopt);
      return result;
    }
    CompressedSample sample;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += nals[i].sizeBytes + 4;
    sample.data.reserve(total);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto [p, n] = withoutStartCode(nals[i].payload, nals[i].sizeBytes);
      appendLengthPrefixed(sample.data, p, n);
    }
    sample.notSync = !IS_X265_TYPE_I(out.sliceType);
    sample.ptsMicros = static_cast<std::uint64_t>(out.pts);
    sample.parameterSets = parameterSets_;
    lastOut_ = out.pts;
    handler(0, std::move(sample));
    return result;
  }

  // The time a picture took against the frame interval: behind for kJudgedPictures pictures on
  // average, the next picture goes to an encoder with more frame threads; far ahead for long
  // with more than one, back to one.
  void judge(std::chrono::steady_clock::duration took) {
    const double interval = frameInterval();
    took_ += std::chrono::duration<double>(took).count();
    const int judged = frameThreads_ == 1 ? kJudgedPictures : kJudgedPicturesAhead;
    if (++tookCount_ < judged) return;
    const double mean = took_ / tookCount_;
    took_ = 0;
    tookCount_ = 0;
    if (frameThreads_ < kMostFrameThreads && mean > interval) {
      wantedThreads_ = frameThreads_ + 1;
    } else if (frameThreads_ > 1 && mean < interval / 3) {
      wantedThreads_ = 1;
    }
  }

  // Reopens the encoder with the frame threads judge() asked for. The pictures the old encoder
  // still holds come out first, through `handler`; the new one starts with a key frame. Nothing
  // changes when the new encoder does not open.
  void adaptThreads(const Handler& handler) {
    if (wantedThreads_ == frameThreads_) return;
    const int previous = param_->frameNumThreads;
    setFrameThreads(wantedThreads_);
    x265_encoder* next = X265Library::shared().open(param_);
    if (!next) {
      setFrameThreads(previous);
      wantedThreads_ = frameThreads_;
      return;
    }
    while (drawOut(encoder_, nullptr, handler, false) > 0) {
    }
    X265Library::shared().close(encoder_);
    encoder_ = next;
    frameThreads_ = wantedThreads_;
    readParameterSets();
  }

  // With more than one frame thread the encoder keeps the latest pictures until others come: if
  // none comes within one and a half frame intervals (the screen went still), copies of the same
  // picture go in until it has come out (x265 holds about as many as it has frame threads). The
  // copies come out with the next pictures, like any other.
  void holdForFlush(std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts,
                    Handler handler) {
    const double interval = frameInterval();
    flush_ = queue_->after(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(interval * 1.5)),
        [this, picture = std::move(picture), pts, handler = std::move(handler)] {
          const auto own = static_cast<std::int64_t>(pts);
          for (int copy = 1; encoder_ && lastOut_ < own && copy <= frameThreads_ + 1; ++copy) {
            encodeOne(*picture, own + copy, std::nullopt, handler, false);
          }
        });
  }

  // The frame threads of the next encoder opened, with the sample adaptive offset that goes with
  // them. x265 keeps about 200 KB of each encoder's filter state per frame thread until the
  // process ends when the offset is off (it frees that state only when it is on): a single frame
  // thread, the encoder every stream opens first and the one a calm screen goes back to, has the
  // time to spare for it. A busy screen's frame threads lose about a tenth of their pictures
  // to it, so theirs leave it off.
  void setFrameThreads(int threads) {
    param_->frameNumThreads = threads;
    param_->bEnableSAO = threads == 1 ? 1 : 0;
  }

  // Seconds between pictures at the expected frame rate.
  double frameInterval() const {
    return static_cast<double>(std::max<std::uint32_t>(param_->fpsDenom, 1)) /
           static_cast<double>(std::max<std::uint32_t>(param_->fpsNum, 1));
  }

  void readParameterSets() {
    parameterSets_.clear();
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(encoder_, &nals, &count) >= 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        auto [p, n] = withoutStartCode(nals[i].payload, nals[i].sizeBytes);
        if (n > 0 && hevcType(p) >= 32 && hevcType(p) <= 34) parameterSets_.emplace_back(p, p + n);
      }
    }
  }

  int open() {
    if (main_ && x265_param_apply_profile(param_, "main") < 0) return kCompressionOpenFailed;
    encoder_ = X265Library::shared().open(param_);
    if (!encoder_) return kCompressionOpenFailed;
    opened_ = true;
    readParameterSets();
    return 0;
  }
  void reconfigure() override {
    if (encoder_) x265_encoder_reconfig(encoder_, param_);
  }

  static constexpr int kMostFrameThreads = 2;
  // Half a second at 60 fps to go up; five seconds to come back down.
  static constexpr int kJudgedPictures = 30;
  static constexpr int kJudgedPicturesAhead = 300;

  x265_param* param_ = nullptr;
  bool main_ = false;
  x265_encoder* encoder_ = nullptr;
  std::vector<Nal> parameterSets_;
  std::vector<std::uint8_t> chroma_[2];
  // The encoder thread's own.
  int frameThreads_ = 1;
  int wantedThreads_ = 1;
  double took_ = 0;
  int tookCount_ = 0;
  std::int64_t lastOut_ = -1;  // the time of the latest picture out
  ScopedTimer flush_;
};

// Whether `returnAddress` lies in the x265 library.
bool calledFromX265(const void* returnAddress) {
  static const void* const x265Base = [] {
    Dl_info library{};
    const bool found = dladdr(reinterpret_cast<const void*>(&x265_param_alloc), &library) != 0;
    return found ? library.dli_fbase : nullptr;
  }();
  Dl_info caller{};
  return x265Base && dladdr(returnAddress, &caller) != 0 && caller.dli_fbase == x265Base;
}

}  // namespace

bool renderNodePresent(const std::string& driFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(driFolder, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::variant<std::unique_ptr<CompressionSession>, int> SoftwareCompressionFactory::create(
    CompressionCodec codec, int width, int height, const CompressionSpec& spec) {
  if (spec.requireHardware) return kCompressionNoHardware;
  if (width < 16 || height < 16 || width > 8192 || height > 8192) return kCompressionOpenFailed;
  if (codec == CompressionCodec::h264) return std::make_unique<X264Session>(width, height);
  return std::make_unique<X265Session>(width, height);
}

std::shared_ptr<CompressionSessionFactory> CompressionSessionFactory::system() {
  return std::make_shared<SoftwareCompressionFactory>();
}

const char* propertyName(CompressionProperty property) {
  switch (property) {
    case CompressionProperty::realTime:
      return "RealTime";
    case CompressionProperty::allowFrameReordering:
      return "AllowFrameReordering";
    case CompressionProperty::profileLevel:
      return "ProfileLevel";
    case CompressionProperty::maxKeyFrameInterval:
      return "MaxKeyFrameInterval";
    case CompressionProperty::expectedFrameRate:
      return "ExpectedFrameRate";
    case CompressionProperty::colorPrimaries:
      return "ColorPrimaries";
    case CompressionProperty::transferFunction:
      return "TransferFunction";
    case CompressionProperty::yCbCrMatrix:
      return "YCbCrMatrix";
    case CompressionProperty::maxFrameDelayCount:
      return "MaxFrameDelayCount";
    case CompressionProperty::maxAllowedFrameQP:
      return "MaxAllowedFrameQP";
    case CompressionProperty::averageBitRate:
      return "AverageBitRate";
    case CompressionProperty::dataRateLimits:
      return "DataRateLimits";
  }
  return "?";
}

}  // namespace tessaranth

// x265's pool workers lower their own priority by ten as they start (nice(10) on each thread):
// beside any other work on the machine (the X server, the capture, a build) they then get a
// tenth of a normal thread's share, and a picture whose rows wait for them falls many frame
// intervals behind. The encoder is as urgent as the rest of the stream (x264's threads keep
// their priority), so those calls change nothing here; every other caller gets libc's nice.
extern "C" int nice(int increment) noexcept {
  const int saved = errno;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return -1;
  if (!tessaranth::calledFromX265(__builtin_return_address(0))) {
    if (setpriority(PRIO_PROCESS, 0, current + increment) != 0) {
      if (errno == EACCES) errno = EPERM;
      return -1;
    }
  }
  errno = saved;
  return getpriority(PRIO_PROCESS, 0);
}
