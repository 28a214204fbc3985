#include "platform/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/libav_log.h"

namespace tessaranth {

using Nal = std::vector<std::uint8_t>;

struct VideoDecoder::Context {
  struct FreeContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  };
  struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  };
  struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  };
  struct FreePool {
    // Pictures still out keep the pool's memory until they come back.
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
  };
  std::unique_ptr<AVCodecContext, FreeContext> codec;
  std::unique_ptr<AVPacket, FreePacket> packet;
  std::unique_ptr<AVFrame, FreeFrame> frame;
  // Set by get_format: whether pictures come from VAAPI surfaces.
  Backend backend = Backend::software;
  // NV12 buffers that VAAPI pictures are copied back into, all of poolSize bytes.
  std::unique_ptr<AVBufferPool, FreePool> pool;
  std::size_t poolSize = 0;
  // Declared last: unnamed before the codec context goes.
  std::optional<LibavLog::Source> logName;
};

namespace {

constexpr int kLengthSize = 4;

void appendU16(Nal& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A unit's bytes without the emulation prevention bytes (00 00 03 → 00 00), for reading fields.
Nal unescaped(const Nal& unit) {
  Nal out;
  out.reserve(unit.size());
  int zeros = 0;
  for (std::uint8_t byte : unit) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// The sets sorted into the record's groups by NAL unit type; nothing when a set is empty, too
// long for its 16-bit length, of another type, or a group is missing or too large.
std::optional<std::vector<std::vector<const Nal*>>> grouped(const VideoFormat& format) {
  const bool hevc = format.codec == CompressionCodec::hevc;
  const std::vector<int> types = hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
  std::vector<std::vector<const Nal*>> groups(types.size());
  for (const Nal& set : format.parameterSets) {
    if (set.empty() || set.size() > 0xFFFF) return std::nullopt;
    const int type = hevc ? (set[0] >> 1) & 0x3F : set[0] & 0x1F;
    const auto found = std::find(types.begin(), types.end(), type);
    if (found == types.end()) return std::nullopt;
    groups[static_cast<std::size_t>(found - types.begin())].push_back(&set);
  }
  for (const auto& group : groups) {
    if (group.empty() || group.size() > 31) return std::nullopt;
  }
  return groups;
}

// AVCDecoderConfigurationRecord (avcC): profile, compatibility and level from the first
// sequence set, 4-byte lengths, then the sequence and picture sets.
Nal avcC(const std::vector<std::vector<const Nal*>>& groups) {
  const Nal& sps = *groups[0][0];
  Nal out;
  out.push_back(1);
  for (std::size_t i = 1; i <= 3; ++i) out.push_back(i < sps.size() ? sps[i] : 0);
  out.push_back(0xFC | (kLengthSize - 1));
  out.push_back(static_cast<std::uint8_t>(0xE0 | groups[0].size()));
  for (const Nal* set : groups[0]) {
    appendU16(out, set->size());
    out.insert(out.end(), set->begin(), set->end());
  }
  out.push_back(static_cast<std::uint8_t>(groups[1].size()));
  for (const Nal* set : groups[1]) {
    appendU16(out, set->size());
    out.insert(out.end(), set->begin(), set->end());
  }
  return out;
}

// HEVCDecoderConfigurationRecord (hvcC): the general profile, tier and level copied from the
// first sequence set's profile_tier_level (informative; the decoder reads the sets), 4:2:0,
// 4-byte lengths, then one array per set type.
Nal hvcC(const std::vector<std::vector<const Nal*>>& groups) {
  const Nal sps = unescaped(*groups[1][0]);
  Nal out;
  out.push_back(1);
  // After the 2-byte unit header and the byte of set id, sub-layer count and nesting flag:
  // profile space, tier and profile (1), compatibility flags (4), constraint flags (6), level.
  for (std::size_t i = 3; i < 3 + 12; ++i) out.push_back(i < sps.size() ? sps[i] : 0);
  out.push_back(0xF0);  // min_spatial_segmentation_idc 0
  out.push_back(0x00);
  out.push_back(0xFC);  // parallelismType unknown
  out.push_back(0xFD);  // chroma format 4:2:0
  out.push_back(0xF8);  // luma bit depth 8
  out.push_back(0xF8);  // chroma bit depth 8
  appendU16(out, 0);    // average frame rate unknown
  out.push_back(static_cast<std::uint8_t>(kLengthSize - 1));
  out.push_back(static_cast<std::uint8_t>(groups.size()));
  constexpr std::uint8_t kTypes[] = {32, 33, 34};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    out.push_back(0x80 | kTypes[g]);  // complete: no other sets of the type in the stream
    appendU16(out, groups[g].size());
    for (const Nal* set : groups[g]) {
      appendU16(out, set->size());
      out.insert(out.end(), set->begin(), set->end());
    }
  }
  return out;
}

// Reads the record with libavcodec's strict bitstream reader (the metadata filter reads every
// field of every set and refuses one that is cut short or malformed); the decoder itself takes
// a truncated sequence set with made-up values. 0 or libavcodec's error.
int strictRead(const Nal& record, bool hevc, const std::string& logPrefix) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name(hevc ? "hevc_metadata" : "h264_metadata");
  if (!filter) return AVERROR_BSF_NOT_FOUND;
  AVBSFContext* context = nullptr;
  int status = av_bsf_alloc(filter, &context);
  if (status < 0) return status;
  std::optional<LibavLog::Source> logName;
  logName.emplace(context, logPrefix);
  context->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  context->par_in->codec_id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  context->par_in->extradata =
      static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context->par_in->extradata) {
    std::memcpy(context->par_in->extradata, record.data(), record.size());
    context->par_in->extradata_size = static_cast<int>(record.size());
    status = av_bsf_init(context);
  } else {
    status = AVERROR(ENOMEM);
  }
  logName.reset();
  av_bsf_free(&context);
  return status;
}

}  // namespace

VideoDecoder::Error VideoDecoder::Error::of(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Error{code, text};
}

const char* VideoDecoder::backendName(Backend backend) {
  return backend == Backend::vaapi ? "VAAPI" : "FFmpeg";
}

VideoDecoder::VideoDecoder(VideoFormat format, std::unique_ptr<Context> context)
    : format_(std::move(format)), context_(std::move(context)) {}

VideoDecoder::~VideoDecoder() = default;

VideoDecoder::Backend VideoDecoder::backend() const { return context_->backend; }

namespace {

// VAAPI when libavcodec offers it (the device is VAAPI), else its first software format: the
// formats of other hardware would only fail their setup against this device.
AVPixelFormat chooseFormat(AVCodecContext* c, const AVPixelFormat* offered) {
  auto* context = static_cast<VideoDecoder::Context*>(c->opaque);
  AVPixelFormat software = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_VAAPI) {
      context->backend = VideoDecoder::Backend::vaapi;
      return *format;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
    if (software == AV_PIX_FMT_NONE && descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
      software = *format;
  }
  context->backend = VideoDecoder::Backend::software;
  return software;
}

bool decodesWithVaapi(const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) return false;
    if (config->device_type == AV_HWDEVICE_TYPE_VAAPI &&
        (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
      return true;
  }
}

int vaapiOnRenderNode(AVBufferRef** device) {
  return av_hwdevice_ctx_create(device, AV_HWDEVICE_TYPE_VAAPI, VideoDecoder::kRenderNode, nullptr,
                                0);
}

}  // namespace

VideoDecoder::Opened VideoDecoder::open(const VideoFormat& format, const Options& options) {
  return openAttempts(format, options).opened;
}

VideoDecoder::Attempts VideoDecoder::openAttempts(const VideoFormat& format,
                                                  const Options& options) {
  Attempts attempts;
  for (Backend backend : {Backend::vaapi, Backend::software}) {
    if (backend == Backend::vaapi && !options.hardwareFirst) continue;
    attempts.opened = attempt(format, options, backend);
    if (auto* error = std::get_if<Error>(&attempts.opened)) {
      attempts.failed.push_back({backend, *error});
      continue;
    }
    break;
  }
  return attempts;
}

VideoDecoder::Opened VideoDecoder::attempt(const VideoFormat& format, const Options& options,
                                           Backend backend) {
  // FFmpeg's own decoders by name: hardware wrappers never answer here; VAAPI is an
  // acceleration of these same decoders.
  const AVCodec* codec =
      avcodec_find_decoder_by_name(format.codec == CompressionCodec::hevc ? "hevc" : "h264");
  if (!codec) return Error::of(AVERROR_DECODER_NOT_FOUND);
  const auto groups = grouped(format);
  if (!groups) return Error::of(AVERROR_INVALIDDATA);
  const bool hevc = format.codec == CompressionCodec::hevc;
  const Nal record = hevc ? hvcC(*groups) : avcC(*groups);
  if (const int read = strictRead(record, hevc, options.logPrefix); read < 0)
    return Error::of(read);

  auto context = std::make_unique<Context>();
  context->codec.reset(avcodec_alloc_context3(codec));
  context->packet.reset(av_packet_alloc());
  context->frame.reset(av_frame_alloc());
  if (!context->codec || !context->packet || !context->frame) return Error::of(AVERROR(ENOMEM));
  AVCodecContext* c = context->codec.get();
  context->logName.emplace(c, options.logPrefix);
  if (backend == Backend::vaapi) {
    if (!decodesWithVaapi(codec)) return Error::of(AVERROR(ENOSYS));
    AVBufferRef* device = nullptr;
    const int made =
        options.hardwareDevice ? options.hardwareDevice(&device) : vaapiOnRenderNode(&device);
    if (made < 0) {
      av_buffer_unref(&device);
      return Error::of(made);
    }
    if (!device) return Error::of(AVERROR(ENODEV));
    c->hw_device_ctx = device;
    c->opaque = context.get();
    c->get_format = chooseFormat;
    context->backend = Backend::vaapi;
  }
  c->extradata =
      static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!c->extradata) return Error::of(AVERROR(ENOMEM));
  std::memcpy(c->extradata, record.data(), record.size());
  c->extradata_size = static_cast<int>(record.size());
  c->thread_count = std::max(1, options.sliceThreads);
  c->thread_type = FF_THREAD_SLICE;
  if (options.lowDelay) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (options.maxPixels > 0) c->max_pixels = options.maxPixels;
  c->pkt_timebase = AVRational{1, 1'000'000};
  // Strict while the sets are read, so that sets the decoder cannot use refuse the format here;
  // lenient afterwards, so that a damaged picture is concealed rather than refused.
  const int recognition = c->err_recognition;
  c->err_recognition = recognition | AV_EF_EXPLODE;
  const int opened = avcodec_open2(c, codec, nullptr);
  c->err_recognition = recognition;
  if (opened < 0) return Error::of(opened);
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(format, std::move(context)));
}

VideoDecoder::Result VideoDecoder::decode(const CompressedSample& sample) {
  // An empty packet would mean "end of stream" to libavcodec.
  if (sample.data.empty() || sample.data.size() > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return Error::of(AVERROR_INVALIDDATA);
  AVPacket* packet = context_->packet.get();
  const int made = av_new_packet(packet, static_cast<int>(sample.data.size()));
  if (made < 0) return Error::of(made);
  std::memcpy(packet->data, sample.data.data(), sample.data.size());
  packet->pts =
      sample.ptsMicros ? static_cast<std::int64_t>(*sample.ptsMicros & INT64_MAX) : AV_NOPTS_VALUE;
  if (!sample.notSync.value_or(false)) packet->flags |= AV_PKT_FLAG_KEY;
  AVCodecContext* c = context_->codec.get();
  const int sent = avcodec_send_packet(c, packet);
  av_packet_unref(packet);
  if (sent < 0 && sent != AVERROR(EAGAIN)) return Error::of(sent);

  Result result;
  AVFrame* frame = context_->frame.get();
  while (true) {
    const int received = avcodec_receive_frame(c, frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return Error::of(received);
    AVFrame* owned = av_frame_alloc();
    if (!owned) {
      av_frame_unref(frame);
      return Error::of(AVERROR(ENOMEM));
    }
    if (frame->format == AV_PIX_FMT_VAAPI) {
      const int copied = copyBack(*frame, *owned);
      av_frame_unref(frame);
      if (copied < 0) {
        av_frame_free(&owned);
        return Error::of(copied);
      }
    } else {
      av_frame_move_ref(owned, frame);
    }
    // Only the newest counts: a decoder never gives two for one sample without reordering.
    result = DecodedFrame(owned);
  }
  return result;
}

int VideoDecoder::copyBack(const AVFrame& surface, AVFrame& out) {
  // NV12 with rows padded for the converter's vector code, in buffers of a pool kept while
  // the size stays: no allocation per picture.
  constexpr int kAlign = 64;
  const int width = surface.width;
  const int height = surface.height;
  const int stride = (width + kAlign - 1) / kAlign * kAlign;
  const std::size_t size = static_cast<std::size_t>(stride) * height +
                           static_cast<std::size_t>(stride) * ((height + 1) / 2);
  if (!context_->pool || context_->poolSize != size) {
    context_->pool.reset(av_buffer_pool_init(size + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
    context_->poolSize = context_->pool ? size : 0;
    if (!context_->pool) return AVERROR(ENOMEM);
  }
  out.buf[0] = av_buffer_pool_get(context_->pool.get());
  if (!out.buf[0]) return AVERROR(ENOMEM);
  out.format = AV_PIX_FMT_NV12;
  out.width = width;
  out.height = height;
  out.data[0] = out.buf[0]->data;
  out.linesize[0] = stride;
  out.data[1] = out.data[0] + static_cast<std::size_t>(stride) * height;
  out.linesize[1] = stride;
  if (const int copied = av_hwframe_transfer_data(&out, &surface, 0); copied < 0) return copied;
  return av_frame_copy_props(&out, &surface);
}

void VideoDecoder::flush() { avcodec_flush_buffers(context_->codec.get()); }

}  // namespace tessaranth
