#pragma once

// The link's socket options on a benchmark's loopback socket, as the host's listener and the
// viewer's dialer give theirs: a bench without them would time another link, so a failure stops
// the bench rather than passing unnoticed.

#include <stdexcept>
#include <string>

#include "wire/tcp_options.h"

namespace tessaranth::bench {

inline void applyLinkOptions(int fd) {
  if (auto error = applyTcpOptions(fd)) {
    throw std::runtime_error("TCP options: " + error.message());
  }
}

}  // namespace tessaranth::bench
