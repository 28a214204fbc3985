// What the sound server hands the audio stream: any channel count and any float bit patterns
// (not-a-number, infinities, denormals), in buffers that need not hold whole frames. Nothing
// crashes or reads past the buffer; the payload holds exactly four bytes per whole frame after the
// time stamp; no sample is -32768, and the peak is the largest magnitude written.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stream/audio_stream.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  AudioBuffer buffer;
  // Signed, so that zero and negative counts are tried as well.
  buffer.channels = static_cast<std::int8_t>(data[0]) % 12;
  const std::size_t count = (size - 1) / sizeof(float);
  buffer.samples.resize(count);
  if (count > 0) std::memcpy(buffer.samples.data(), data + 1, count * sizeof(float));

  const auto pcm = AudioStream::interleavedS16(buffer);
  const std::size_t stride = static_cast<std::size_t>(buffer.channels > 0 ? buffer.channels : 1);
  const std::size_t frames = count / stride;
  FUZZ_CHECK(pcm.has_value() == (frames > 0));
  if (!pcm) return 0;
  FUZZ_CHECK(pcm->payload.size() == AudioStream::kHeaderSize + 4 * frames);
  int peak = 0;
  for (std::size_t i = AudioStream::kHeaderSize; i + 1 < pcm->payload.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(pcm->payload[i] | pcm->payload[i + 1] << 8);
    FUZZ_CHECK(sample != -32768);
    peak = std::max(peak, std::abs(int{sample}));
  }
  FUZZ_CHECK(pcm->peak == peak);
  return 0;
}
