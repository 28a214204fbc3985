/*
 * Answers an owned libav frame's size and time, with 0 standing in when no frame is held.
 */
#include "platform/decoded_frame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace tessaranth {

DecodedFrame::DecodedFrame(AVFrame* frame) : frame_(frame) {}

// av_frame_free drops the frame's buffer references too; it nulls only this by-value copy.
void DecodedFrame::Free::operator()(AVFrame* frame) const { av_frame_free(&frame); }

int DecodedFrame::width() const { return frame_ ? frame_->width : 0; }

int DecodedFrame::height() const { return frame_ ? frame_->height : 0; }

std::uint64_t DecodedFrame::ptsMicros() const {
  if (!frame_ || frame_->pts == AV_NOPTS_VALUE || frame_->pts < 0) return 0;
  return static_cast<std::uint64_t>(frame_->pts);
}

}  // namespace tessaranth
