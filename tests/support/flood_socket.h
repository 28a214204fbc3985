#pragma once

#include <atomic>

#include "viewer/client_handshake.h"
#include "wire/bytes.h"
#include "wire/session_keys.h"

namespace tessaranth::test {

// What the flooding devices (PingFlood, SealedFlood) share: the resumed handshake over their own
// blocking socket, and writing and reading it without ever waiting long on the host, so that a
// flood notices its end also while the host has stopped reading it.

// Resumes as the paired device `deviceId` over `fd`: hello, the host's answer and proof, then
// the client's finished. Throws what the handshake throws.
SessionKeys resumeAsDevice(int fd, Bytes deviceId, Bytes key, Bytes hostId);
// Writes all of `bytes`; false once the host ended the link or `stop` was set.
bool sendAllUnlessStopped(int fd, ByteView bytes, const std::atomic<bool>& stop);
// Reads and drops whatever the host sends until it ends the link or `stop` is set.
void drainUntilStopped(int fd, const std::atomic<bool>& stop);

}  // namespace tessaranth::test
