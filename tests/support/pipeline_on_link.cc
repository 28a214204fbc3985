/*
 * Joins a stream pipeline to a fake screen, fake encoders and an emulated link, all on one manual
 * queue. A timer delivers pictures to the capturer, the pipeline sends its frames through the
 * link, and the link's acknowledgements go back to the pipeline.
 */
#include "support/pipeline_on_link.h"

#include "wire/byte_reader.h"

namespace tessaranth::test {

PipelineOnLink::PipelineOnLink(LinkEmulator::Config linkConfig, TargetDisplay display) {
  q->refuseOtherThreads();
  displays->current = display;
  encoders.autoBytes = 200;
  link = LinkEmulator::make(q, linkConfig);
  StreamPipelineWiring wiring;
  wiring.queue = q;
  wiring.pendingBytes = [this] { return link->pendingBytes(); };
  wiring.send = [this](MsgType type, Bytes payload) {
    // The frame id is the first four bytes of the payload and must be read before the payload is
    // moved away.
    if (type == MsgType::videoFrame && payload.size() >= 4) {
      sentAt[ByteReader(payload).u32()] = now();
    }
    link->send(type, std::move(payload));
  };
  wiring.onStats = [this](const StreamStats& s) { stats.push_back(s); };
  StreamPipeline::Parts parts;
  parts.displays = displays;
  parts.capturer = FakeCaptureSource::factory(captureLog, capture_)();
  parts.encoders = encoders.factory();
  // A queue of the pipeline's own would open encoders on a real thread, whose replies would
  // race the stepping of virtual time.
  parts.encoderQueue = q;
  pipeline = StreamPipeline::make(std::move(wiring), std::move(parts));
  // A strong pointer in the link's callback would keep the pipeline alive past the reset in the
  // destructor.
  std::weak_ptr<StreamPipeline> weak = pipeline;
  link->onAck = [weak](std::uint32_t id) {
    if (auto p = weak.lock()) p->ack(id);
  };
  screen_ = q->every(seconds(1.0 / 60), [this] { deliver(); });
  pipeline->configure(JsonValue::object());
  q->runUntilIdle();
}

PipelineOnLink::~PipelineOnLink() {
  stop();
  // Released before the last run of the queue, so that work queued by its ending still finds the
  // link and the other members alive.
  pipeline.reset();
  q->runUntilIdle();
}

void PipelineOnLink::stop() {
  // Cancelled first, so no further picture is due while the pipeline ends.
  screen_.cancel();
  pipeline->stop();
  q->runUntilIdle();
}

double PipelineOnLink::now() const { return toSeconds(q->clock().now().time_since_epoch()); }

void PipelineOnLink::deliver() {
  auto config = (*capture_)->config();
  if (!config) return;
  // A new size creates an empty entry, filled just below; a later return to that size finds its
  // buffer again.
  auto& buffer = buffers_[{config->width, config->height}];
  if (!buffer) {
    buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, config->width, config->height);
  }
  CaptureSource::Frame frame;
  frame.pixelBuffer = buffer;
  frame.changed = 0.5;
  (*capture_)->deliver(frame);
}

}  // namespace tessaranth::test
