#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/crop_scaler.h"
#include "platform/decoded_frame.h"
#include "platform/picture_sink.h"
#include "platform/pixel_buffer.h"
#include "platform/x_screen_grabber.h"

struct AVFrame;
struct SwsContext;

namespace tessaranth {

// Crops a rectangle out of a BGRX picture and scales it into an NV12 buffer (BT.709, video
// range) as CropScaler does, on the caller's thread alone (the stream's crops have their own
// CropScaler with its band threads). libyuv's scalers of interleaved pixels (BGRX, NV12's CbCr)
// weigh neighbours 127/128 and darken a bright picture by up to two code values, so scale()
// below splits the colours into planes too. The in-between buffers are kept for the next
// picture of those sizes: no allocation per picture in steady state. Used from one queue at a
// time.
//
// The other way, for the screen: toScreen() turns a decoded picture of any format the decoders
// give (yuv420p, nv12, 10-bit, full or video range) into BGRA at the size asked, converting
// and scaling (bilinear) in one libswscale call with the matrix and range the frame declares
// (BT.709 when it declares no matrix), on four threads each taking a band of rows. The
// libswscale context is kept while the formats, sizes, matrix and range stay.
class FrameScaler {
 public:
  // False when the crop lies outside the source or the output is not NV12.
  bool convert(const BgrxView& source, const XRect& crop, PixelBuffer& output);

  // Scales the whole of `source` to the size of `output`, a BGRX buffer, and makes it opaque
  // (every fourth byte 255, so it reads as BGRA). Each colour is scaled on a plane of its own for
  // the reason above: box filter down, bilinear up. False when `output` is not BGRX or a size is
  // empty.
  bool scale(const BgrxView& source, PixelBuffer& output);
  // Converts `frame` into `out` at width × height, alpha 255, with the frame's presentation
  // time; out's pixels are resized only when the size changes. False for an empty frame, a
  // size below 1 or a format libswscale cannot read.
  bool toScreen(const DecodedFrame& frame, int width, int height, ScreenPicture& out);

 private:
  // A plane of bytes that keeps its memory while its size stays.
  struct Plane {
    std::vector<std::uint8_t> bytes;
    int stride = 0;
    void resize(int width, int height);
    std::uint8_t* data() { return bytes.data(); }
  };

  std::unique_ptr<CropScaler> crops_;
  // scale(): the source's colour planes, and the same scaled
  Plane sourceR_, sourceG_, sourceB_, scaledR_, scaledG_, scaledB_;

  // toScreen's converter, what it was made for, and the frame that wraps its output buffer.
  struct FreeSws {
    void operator()(SwsContext* context) const;
  };
  struct FreeFrame {
    void operator()(AVFrame* frame) const;
  };
  struct SwsShape {
    int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1, width = 0, height = 0;
    bool fullRange = false;
    int matrix = -1;  // SWS_CS_*
    bool operator==(const SwsShape&) const = default;
  };
  std::unique_ptr<SwsContext, FreeSws> sws_;
  SwsShape swsShape_;
  std::unique_ptr<AVFrame, FreeFrame> swsTarget_;
};

}  // namespace tessaranth
