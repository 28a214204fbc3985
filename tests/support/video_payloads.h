#pragma once

#include <cstdint>

#include "wire/bytes.h"

namespace tessaranth::test {

// The video records' payloads as a host sends them, for the viewer's tests.

// VIDEO_CONFIG: the codec's byte, the picture's width and height, the parameter sets (Annex B).
Bytes videoConfigPayload(std::uint8_t codec, std::uint32_t width, std::uint32_t height,
                         const Bytes& sets);

// One slice unit of a key frame and of another frame, whose headers read as slices in both codecs
// (HEVC IDR and trailing picture; H.264 types 6 and 2), so the Annex B helpers keep them. The fake
// decoder decodes nothing, so the rest does not matter.
const Bytes& videoKeyUnit();
const Bytes& videoDeltaUnit();

// VIDEO_FRAME: the frame's id, whether it is a key frame, its capture time, then its units in
// Annex B as they are.
Bytes videoFramePayloadOf(const Bytes& units, bool key, std::uint64_t captureMicros,
                          std::uint32_t id);
// The same with the key or the other unit behind a start code.
Bytes videoFramePayload(bool key, std::uint64_t captureMicros = 0, std::uint32_t id = 1);

}  // namespace tessaranth::test
