#pragma once

#include <cstdint>

#include "wire/send_progress.h"

namespace tessaranth {

// How far what a TCP socket's owner wrote has got, for a transport's sendProgress: the kernel's
// acknowledged and unacknowledged counts of `socketFd`, or, from a kernel that cannot tell,
// the `sent` bytes the socket took counted as gone. `last` keeps the answer; a transport whose
// socket is closed returns `last` itself, since a count on another scale would read as progress.
SendProgress socketSendProgress(int socketFd, std::uint64_t sent, SendProgress& last);

}  // namespace tessaranth
