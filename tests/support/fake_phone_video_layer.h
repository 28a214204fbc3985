#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phone/phone_video_layer.h"

namespace tessaranth::test {

// A display layer that only records: the samples enqueued, the flushes (with their removeImage
// flag) and the sink; its status is whatever the test sets. Used on the test's thread.
class FakePhoneVideoLayer final : public PhoneVideoLayer {
 public:
  void enqueue(CompressedSample sample) override { samples.push_back(std::move(sample)); }
  Status status() const override { return current; }
  void flush(bool removeImage) override {
    flushes.push_back(removeImage);
    current = {};
  }
  void setSink(std::shared_ptr<PictureSink> newSink) override { sink = std::move(newSink); }
  void sinkResized() override { ++resizes; }

  std::vector<CompressedSample> samples;
  std::vector<bool> flushes;
  std::shared_ptr<PictureSink> sink;
  int resizes = 0;
  Status current;
};

}  // namespace tessaranth::test
