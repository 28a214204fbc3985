/*
 * Converts bytes to and from hexadecimal text, draws random bytes and reads the monotonic clock.
 * The functions do not depend on one another. Malformed text yields an empty optional, while a
 * failing random generator ends the process.
 */
#include "wire/bytes.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "wire/crypto.h"

namespace tessaranth {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::optional<Bytes> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  // The even length checked above keeps text[i + 1] in range.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a5" gives 10 << 4 | 5, which is 165.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

Bytes randomBytes(std::size_t count) {
  crypto::initOpenSsl();
  Bytes bytes(count);
  std::size_t done = 0;
  while (done < count) {
    // RAND_bytes takes its length as an int, so a larger request is filled in several chunks.
    const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(bytes.data() + done, static_cast<int>(chunk)) != 1) {
      std::fprintf(stderr, "tessaranth: the secure random generator failed (%lu); stopping\n",
                   ERR_get_error());
      std::abort();
    }
    done += chunk;
  }
  return bytes;
}

std::uint64_t monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 1,999 ns give 5,000,001: the division drops the partial microsecond.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace tessaranth
