/*
 * Forwards a peer's payload to jsonObject, adding no rule of its own.
 */
#include "stream/peer_json.h"

namespace tessaranth {

JsonValue peerJson(ByteView payload) { return jsonObject(payload); }

}  // namespace tessaranth
