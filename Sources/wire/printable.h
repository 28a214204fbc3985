#pragma once

#include <string>
#include <string_view>

namespace tessaranth {

// Text that a peer chose (device names, close reasons, error texts), made safe for a log line:
// control characters (C0, DEL, and C1 when they are whole UTF-8 code points) and bytes that are
// not valid UTF-8 each become U+FFFD, so a peer can neither break a line nor forge one. Every
// other character, including all printable non-ASCII text, is kept.
std::string printable(std::string_view peerText);

}  // namespace tessaranth
