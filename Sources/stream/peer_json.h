#pragma once

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// Every JSON payload the stream reads from a peer (settings, client information, DISPLAY_SELECT)
// is parsed here, through the wire's one parse function, so the depth limit and any later change
// of that function reach all of them at once. Anything but an object is the empty object.
JsonValue peerJson(ByteView payload);

}  // namespace tessaranth
