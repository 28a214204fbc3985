/*
 * Records what an encoder asks of its compression session and returns statuses chosen by the test.
 * Sessions made by one factory write into the same record, so their submissions appear there
 * together.
 */
#include "support/fake_compression_session.h"

namespace tessaranth::test {

int FakeCompressionSession::setProperty(CompressionProperty property, const PropertyValue& value) {
  record_->properties.emplace_back(property, value);
  auto it = refused_.find(property);
  return it == refused_.end() ? 0 : it->second;
}

int FakeCompressionSession::prepareToEncodeFrames() {
  ++record_->prepared;
  return 0;
}

int FakeCompressionSession::encodeFrame(std::shared_ptr<const PixelBuffer>, std::uint64_t ptsMicros,
                                        const std::optional<FrameOptions>& options,
                                        Handler handler) {
  // A refused frame is not recorded and its handler is never called.
  if (submitStatus_ != 0) return submitStatus_;
  record_->submissions.push_back({ptsMicros, options, std::move(handler)});
  return 0;
}

void FakeCompressionSession::completeFrames() { ++record_->completed; }

std::variant<std::unique_ptr<CompressionSession>, int> FakeCompressionFactory::create(
    CompressionCodec, int, int, const CompressionSpec& spec) {
  const std::size_t index = attempts.size();
  attempts.push_back(spec);
  // With attemptStatus {5, 0}, the first attempt fails with 5, and the second and all later ones
  // get a session.
  if (index < attemptStatus.size() && attemptStatus[index] != 0) return attemptStatus[index];
  return std::make_unique<FakeCompressionSession>(record, refused, submitStatus);
}

}  // namespace tessaranth::test
