#include "wire/stored_encoding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "wire/number.h"

namespace tessaranth::StoredEncoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodeTable() {
  std::array<int, 256> table{};
  for (int& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

using Micros = std::chrono::microseconds;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr WallTime kReferenceDate = WallTime(std::chrono::seconds(978'307'200));
// WallTime counts nanoseconds in 64 bits (±292 years of 1970); stay inside that from 2001.
constexpr std::int64_t kMaxMicros = 8'000'000'000'000'000;
constexpr WallTime kEarliest = kReferenceDate - Micros(kMaxMicros);
constexpr WallTime kLatest = kReferenceDate + Micros(kMaxMicros);

// The distance from 2001 of a date clamped as a read date is: a date before about 1709 is
// further from 2001 than 64-bit nanoseconds reach.
Micros sinceReference(WallTime date) {
  return std::chrono::floor<Micros>(std::clamp(date, kEarliest, kLatest) - kReferenceDate);
}

}  // namespace

std::string base64(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<Bytes> fromBase64(std::string_view text) {
  static constexpr std::array<int, 256> kTable = decodeTable();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  Bytes bytes;
  bytes.reserve(digits.size() * 3 / 4);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : digits) {
    const int value = kTable[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  // Bits left over before the padding must be zero, so every byte string has one spelling.
  if (group != 0) return std::nullopt;
  return bytes;
}

double referenceSeconds(WallTime date) {
  return static_cast<double>(sinceReference(date).count()) / 1e6;
}

WallTime dateFromReferenceSeconds(double seconds) {
  // The product of a huge value is infinite, which saturating() clamps like any large value.
  std::int64_t micros = saturating<std::int64_t>(std::round(seconds * 1e6));
  micros = std::clamp(micros, -kMaxMicros, kMaxMicros);
  return kReferenceDate + std::chrono::duration_cast<WallTime::duration>(Micros(micros));
}

WallTime storedPrecision(WallTime date) {
  return kReferenceDate + std::chrono::duration_cast<WallTime::duration>(sinceReference(date));
}

}  // namespace tessaranth::StoredEncoding
