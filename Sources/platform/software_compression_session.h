#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/compression_session.h"

namespace tessaranth {

// Status of an attempt that asks for a hardware encoder where none can be reached. Hardware
// encoding is not built on this system: every attempt that requires it answers this status.
inline constexpr int kCompressionNoHardware = -12908;
// Status of a software session that could not be opened with its properties.
inline constexpr int kCompressionOpenFailed = -12902;
// Status of a property the session does not know or cannot apply.
inline constexpr int kCompressionPropertyUnsupported = -12900;
// Status of a frame the encoder failed on.
inline constexpr int kCompressionFrameFailed = -12911;

// Opens libx264 (H.264) and libx265 (HEVC) sessions: the "ultrafast" preset with zero-latency
// tuning, no B-frames, no look-ahead, rate control by average bit rate with a VBV, per-frame
// forced quantisers and key frames. Both libraries hold a forced quantiser under the session's
// ceiling (MaxAllowedFrameQP), so a frame asking for more goes out at the ceiling; a coarse
// frame is encoded from a softened copy of its picture (PictureSoftener) instead. Each session
// encodes on a thread of its own ("tessaranth.encoder"). `renderNodePresent` tells whether the
// machine has a GPU render node; requests for hardware fail either way, and the answer only shapes
// the caller's log line.
class SoftwareCompressionFactory final : public CompressionSessionFactory {
 public:
  std::variant<std::unique_ptr<CompressionSession>, int> create(
      CompressionCodec codec, int width, int height, const CompressionSpec& spec) override;
};

// True when /dev/dri holds a render node (renderD*).
bool renderNodePresent(const std::string& driFolder = "/dev/dri");

}  // namespace tessaranth
