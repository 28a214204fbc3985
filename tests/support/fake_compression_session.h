#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/compression_session.h"

namespace tessaranth::test {

// What a FakeCompressionSession saw, shared with the test after the encoder owns the session.
struct FakeCompressionRecord {
  struct Submission {
    std::uint64_t ptsMicros;
    std::optional<FrameOptions> options;
    CompressionSession::Handler handler;
  };
  std::vector<std::pair<CompressionProperty, PropertyValue>> properties;
  std::vector<Submission> submissions;
  int prepared = 0;
  int completed = 0;
  bool destroyed = false;
};

// A compression session that only records: properties answer `refused[property]` (0 when not
// listed) and frames are held until the test answers them through their handlers.
class FakeCompressionSession final : public CompressionSession {
 public:
  FakeCompressionSession(std::shared_ptr<FakeCompressionRecord> record,
                         std::map<CompressionProperty, int> refused, int submitStatus)
      : record_(std::move(record)), refused_(std::move(refused)), submitStatus_(submitStatus) {}
  ~FakeCompressionSession() override { record_->destroyed = true; }

  int setProperty(CompressionProperty property, const PropertyValue& value) override;
  int prepareToEncodeFrames() override;
  int encodeFrame(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros,
                  const std::optional<FrameOptions>& options, Handler handler) override;
  void completeFrames() override;

 private:
  std::shared_ptr<FakeCompressionRecord> record_;
  std::map<CompressionProperty, int> refused_;
  int submitStatus_;
};

// Answers attempt i with `attemptStatus[i]` (missing or 0: a FakeCompressionSession).
class FakeCompressionFactory final : public CompressionSessionFactory {
 public:
  std::vector<int> attemptStatus;
  std::map<CompressionProperty, int> refused;
  int submitStatus = 0;
  std::vector<CompressionSpec> attempts;
  std::shared_ptr<FakeCompressionRecord> record = std::make_shared<FakeCompressionRecord>();

  std::variant<std::unique_ptr<CompressionSession>, int> create(
      CompressionCodec codec, int width, int height, const CompressionSpec& spec) override;
};

}  // namespace tessaranth::test
