#pragma once

#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// How an input record reads in the no-input log ("input (not applied: TESSARANTH_NO_INPUT): "
// followed by it): fields read big-endian, a field cut off by a short payload as 0, texts only by
// their length. `moves` is the count a pointer-move line stands for. Nothing for a type that is no
// input record. Pure.
std::optional<std::string> describeIgnoredInput(MsgType type, ByteView payload, int moves);

}  // namespace tessaranth
