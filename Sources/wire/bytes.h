#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The payload of every frame, record and key.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string stringOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lower-case hexadecimal, two digits per byte: device ids, host identities, relay rooms.
std::string hex(ByteView bytes);
// Two digits per byte, either case; an odd length or a non-digit gives nothing; "" gives {}.
std::optional<Bytes> fromHex(std::string_view text);

// `count` bytes from the system's secure generator (OpenSSL RAND_bytes). A failing generator
// aborts the process: weak bytes would silently weaken every key made from them.
Bytes randomBytes(std::size_t count);

// CLOCK_MONOTONIC in microseconds: the clock of every latency figure on the wire. Stops while the
// machine sleeps; unrelated to wall time.
std::uint64_t monotonicMicros();

}  // namespace tessaranth
