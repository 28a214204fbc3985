/*
 * Checks the colours that FrameScaler::toScreen gives for decoded video, in two ways. Uniform
 * frames are built from BT.709 values worked out here, and the output must return to the original
 * RGB. Blocks of colour are also encoded to H.264 and decoded again, so that the matrix and range
 * travel in the stream, and the output is compared with libswscale's own conversion of the same
 * decoded frame. The last test covers refused input.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame_scaler.h"
#include "support/decoded_frames.h"

namespace tessaranth {
namespace {

struct YCbCr {
  int y, cb, cr;
};

// BT.709 in video range (Y 16-235, C 16-240) or full range.
YCbCr bt709(int r, int g, int b, bool full) {
  // The three weights add up to 1, so a grey has y equal to its own value and both colour
  // differences 0: 128, 128, 128 gives 128 for each component in full range.
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The divisors are twice 1 - 0.0722 and twice 1 - 0.2126, which scales both differences to the
  // span -127.5 to 127.5.
  const double cb = (b - y) / 1.8556, cr = (r - y) / 1.5748;
  if (full) {
    // The limit matters at the extremes: for pure red, cr is 127.5, and 128 + 127.5 could round to
    // 256, one more than a byte holds.
    return {int(std::lround(y)), std::min(255, int(std::lround(128 + cb))),
            std::min(255, int(std::lround(128 + cr)))};
  }
  // Pure red gives y = 54.2, which becomes 16 + 46.6, so 63. Its cb of -29.2 becomes 102 and its
  // cr of 127.5 becomes 240, the top of the video range.
  return {int(std::lround(16 + y * 219 / 255)), int(std::lround(128 + cb * 224 / 255)),
          int(std::lround(128 + cr * 224 / 255))};
}

TEST(FrameScalerToScreenTest, EveryDecodedFormatBecomesOpaqueBgraAtTheAskedSize) {
  struct Case {
    const char* what;
    int format;
    bool fullRange;
  };
  const Case formats[] = {
      {"yuv420p video range", AV_PIX_FMT_YUV420P, false},
      {"yuv420p full range", AV_PIX_FMT_YUV420P, true},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, true},
      {"nv12", AV_PIX_FMT_NV12, false},
      {"10-bit", AV_PIX_FMT_YUV420P10LE, false},
  };
  // Red tells BT.709 from BT.601 (which would give red 233 from these values) and the ranges
  // apart; grey and a dark teal check the other channels.
  const int colours[][3] = {{255, 0, 0}, {128, 128, 128}, {20, 90, 110}};
  for (const auto& c : formats) {
    for (const auto& rgb : colours) {
      const YCbCr ycc = bt709(rgb[0], rgb[1], rgb[2], c.fullRange);
      // The input is one colour throughout, so whatever filter scales 64 × 48 to 30 × 20, each
      // output pixel has the same expected value. The 777 is the timestamp that must come out
      // unchanged in ptsMicros.
      const DecodedFrame frame =
          test::uniformFrame(c.format, 64, 48, ycc.y, ycc.cb, ycc.cr, c.fullRange, 777);
      FrameScaler scaler;
      ScreenPicture picture;
      ASSERT_TRUE(scaler.toScreen(frame, 30, 20, picture)) << c.what;
      EXPECT_EQ(picture.width, 30);
      EXPECT_EQ(picture.height, 20);
      // Rows may be padded beyond 30 * 4 bytes, so the pixels below are found by stride and not by
      // width.
      EXPECT_GE(picture.stride, 30 * 4);
      EXPECT_EQ(picture.ptsMicros, 777u);
      for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
          const std::uint8_t* p = picture.pixels.data() + y * picture.stride + x * 4;
          // Three code values of tolerance leave room for rounding to whole YCbCr values and back.
          // Using the wrong matrix or range misses by far more on red.
          ASSERT_NEAR(p[2], rgb[0], 3) << c.what << " red at " << x << "," << y;
          ASSERT_NEAR(p[1], rgb[1], 3) << c.what << " green";
          ASSERT_NEAR(p[0], rgb[2], 3) << c.what << " blue";
          ASSERT_EQ(p[3], 255) << c.what;
        }
      }
    }
  }
}

// A picture of solid blocks encoded by libx264 with its colours described as `space` and
// `range`, and decoded by FFmpeg's own decoder: what a phone or a host sends, as the decoder
// layer hands it on.
struct Coded {
  AVColorSpace space;
  AVColorRange range;
};

// The size is even, so each 2 × 2 group of pixels that shares a chroma sample in 4:2:0 lies within
// one block.
constexpr int kBlock = 32;
constexpr std::array<std::array<std::uint8_t, 3>, 8> kBlockColours = {{{255, 0, 0},
                                                                       {0, 255, 0},
                                                                       {0, 0, 255},
                                                                       {255, 255, 255},
                                                                       {0, 0, 0},
                                                                       {255, 255, 0},
                                                                       {20, 90, 110},
                                                                       {200, 120, 40}}};

// FFmpeg's free functions take the address of a pointer and set it to null. The deleter's by-value
// parameter supplies that address, and the codec deleter does the same.
struct AvFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFrame = std::unique_ptr<AVFrame, AvFrameFree>;
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwsFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// RGB24 blocks, each colour of the table in turn, kBlock × kBlock each.
std::vector<std::uint8_t> blocks(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blocks are counted row by row. In a picture 128 wide, pixel (40, 35) is in row 1, column
      // 1, so the index is 1 * 4 + 1 = 5, which is yellow.
      const int index = (y / kBlock) * (width / kBlock) + x / kBlock;
      const auto& colour = kBlockColours[static_cast<std::size_t>(index) % kBlockColours.size()];
      std::copy(colour.begin(), colour.end(), rgb.begin() + (std::size_t(y) * width + x) * 3);
    }
  }
  return rgb;
}

// Converts between RGB24 and `yuv` frames with libswscale's exact path and the given matrix and
// range on the YUV side: the encoder's input, and FFmpeg's own reading of the decoded picture.
SwsContext* exactConverter(int width, int height, AVPixelFormat from, AVPixelFormat to,
                           AVColorSpace space, bool fullRange, bool toYuv) {
  // Source and destination have the same size, so this changes only the pixel format. The flags
  // ask for accurate rounding and full horizontal chroma, to make the result fit as a reference.
  SwsContext* c = sws_getContext(
      width, height, from, width, height, to,
      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
      nullptr, nullptr, nullptr);
  if (!c) return nullptr;
  // Both SMPTE 170M and BT.470BG use the BT.601 matrix, so everything except BT.709 takes that
  // table.
  const int* table = sws_getCoefficients(space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // The first range argument describes the source and the second the destination. The RGB side is
  // always full range (1), so the YUV range goes second on the way to YUV and first on the way
  // back. Brightness 0 with contrast and saturation 1 << 16, which is 1.0 in fixed point, leaves
  // the colours unadjusted.
  if (toYuv) {
    sws_setColorspaceDetails(c, table, 1, table, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
  } else {
    sws_setColorspaceDetails(c, table, fullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  }
  return c;
}

// Sends one picture through encoder and decoder and returns the first decoded frame. On the
// failures it checks for, it returns null and puts the reason in `failure`. The frame holds its
// own references to its buffers, so it stays usable after both codec contexts are freed here.
AvFrame encodeAndDecode(const Coded& coded, int width, int height, std::string& failure) {
  const bool full = coded.range == AVCOL_RANGE_JPEG;
  AvFrame yuv(av_frame_alloc());
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = width;
  yuv->height = height;
  yuv->colorspace = coded.space;
  yuv->color_range = coded.range;
  // The format and size must be set before this call, which works out the plane sizes from them.
  // FFmpeg chooses the row alignment, so later code goes by linesize.
  if (av_frame_get_buffer(yuv.get(), 0) < 0) {
    failure = "no frame buffer";
    return nullptr;
  }
  const std::vector<std::uint8_t> rgb = blocks(width, height);
  std::unique_ptr<SwsContext, SwsFree> toYuv(
      exactConverter(width, height, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P, coded.space, full, true));
  const std::uint8_t* rgbPlanes[1] = {rgb.data()};
  const int rgbStrides[1] = {width * 3};
  sws_scale(toYuv.get(), rgbPlanes, rgbStrides, 0, height, yuv->data, yuv->linesize);

  const AVCodec* encoderCodec = avcodec_find_encoder_by_name("libx264");
  std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(encoderCodec));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 30};
  // The colour description has to be in the context before avcodec_open2, because the encoder
  // takes it from there for the stream's headers.
  encoder->colorspace = coded.space;
  encoder->color_range = coded.range;
  encoder->color_primaries = coded.space == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  encoder->color_trc = coded.space == AVCOL_SPC_BT709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  // This tuning turns off lookahead and B-frames, so the encoder does not hold the single picture
  // back to wait for more.
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  // A quantiser of 0 makes 8-bit x264 lossless, so colour differences found later come from the
  // conversions and not from compression.
  av_opt_set(encoder->priv_data, "qp", "0", 0);
  if (avcodec_open2(encoder.get(), encoderCodec, nullptr) < 0) {
    failure = "libx264 does not open";
    return nullptr;
  }
  const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(decoderCodec));
  if (avcodec_open2(decoder.get(), decoderCodec, nullptr) < 0) {
    failure = "the H.264 decoder does not open";
    return nullptr;
  }
  AVPacket* packet = av_packet_alloc();
  AvFrame decoded(av_frame_alloc());
  bool got = false;
  // The second round sends a null frame, which tells the encoder that the input has ended and
  // makes it give out any packets it still holds.
  for (AVFrame* input : {yuv.get(), static_cast<AVFrame*>(nullptr)}) {
    avcodec_send_frame(encoder.get(), input);
    while (avcodec_receive_packet(encoder.get(), packet) == 0) {
      avcodec_send_packet(decoder.get(), packet);
      av_packet_unref(packet);
      // Once a frame has arrived, `decoded` is not received into again, since another call would
      // first drop the picture it holds.
      if (!got) got = avcodec_receive_frame(decoder.get(), decoded.get()) == 0;
    }
  }
  // A decoder may keep a picture until it knows that no more data follows. The null packet tells
  // it so, and the picture can then be fetched.
  if (!got) {
    avcodec_send_packet(decoder.get(), nullptr);
    got = avcodec_receive_frame(decoder.get(), decoded.get()) == 0;
  }
  av_packet_free(&packet);
  if (!got) {
    failure = "nothing decoded";
    return nullptr;
  }
  return decoded;
}

TEST(FrameScalerToScreenTest, ColoursFollowTheMatrixAndRangeTheStreamDescribes) {
  const Coded cases[] = {
      {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},     {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
      {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}, {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
      {AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
  };
  // Four by two blocks of 32 make 128 × 64, so each of the eight colours appears exactly once.
  constexpr int width = 4 * kBlock, height = 2 * kBlock;
  for (const Coded& coded : cases) {
    const std::string what =
        std::string(av_color_space_name(coded.space)) + " " + av_color_range_name(coded.range);
    std::string failure;
    AvFrame decoded = encodeAndDecode(coded, width, height, failure);
    ASSERT_TRUE(decoded) << what << ": " << failure;
    // The description came through the stream itself.
    ASSERT_EQ(decoded->colorspace, coded.space) << what;
    // FFmpeg can mark full range either in color_range or by the older YUVJ420P format, so either
    // one counts.
    const bool full =
        decoded->color_range == AVCOL_RANGE_JPEG || decoded->format == AV_PIX_FMT_YUVJ420P;
    ASSERT_EQ(full, coded.range == AVCOL_RANGE_JPEG) << what;

    // FFmpeg's own conversion of the decoded picture.
    std::unique_ptr<SwsContext, SwsFree> toRgb(
        exactConverter(width, height, static_cast<AVPixelFormat>(decoded->format), AV_PIX_FMT_BGRA,
                       coded.space, full, false));
    ASSERT_TRUE(toRgb) << what;
    // The reference has no row padding, so its pixels are found by width below, while the scaler's
    // picture goes by its own stride.
    std::vector<std::uint8_t> reference(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* referencePlanes[1] = {reference.data()};
    const int referenceStrides[1] = {width * 4};
    sws_scale(toRgb.get(), decoded->data, decoded->linesize, 0, height, referencePlanes,
              referenceStrides);

    FrameScaler scaler;
    ScreenPicture picture;
    // The clone is a second reference to the same picture data, so `decoded` keeps its own
    // reference and frees it separately.
    ASSERT_TRUE(
        scaler.toScreen(DecodedFrame(av_frame_clone(decoded.get())), width, height, picture))
        << what;
    // Inside each block: its edges are where the chroma's interpolation differs.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // A margin of four pixels is left out on each side, so columns and rows 4 to 27 of each
        // block are compared.
        if (x % kBlock < 4 || x % kBlock >= kBlock - 4 || y % kBlock < 4 ||
            y % kBlock >= kBlock - 4)
          continue;
        const std::uint8_t* p = picture.pixels.data() + y * picture.stride + x * 4;
        const std::uint8_t* r = reference.data() + (y * width + x) * 4;
        // Both pictures are in B, G, R order, so the same index means the same channel. The fourth
        // byte is left out, as this comparison is about colour.
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(p[c], r[c], 3) << what << " channel " << c << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(FrameScalerToScreenTest, RefusesAnEmptyFrameOrSize) {
  FrameScaler scaler;
  ScreenPicture picture;
  EXPECT_FALSE(scaler.toScreen(DecodedFrame(), 10, 10, picture));
  // A usable frame is passed here so that the zero width and the negative height are the only
  // reasons left to refuse.
  const DecodedFrame frame = test::uniformFrame(AV_PIX_FMT_YUV420P, 16, 16, 128, 128, 128);
  EXPECT_FALSE(scaler.toScreen(frame, 0, 10, picture));
  EXPECT_FALSE(scaler.toScreen(frame, 10, -1, picture));
}

}  // namespace
}  // namespace tessaranth
