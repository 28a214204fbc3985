/*
 * Checks the byte helpers: hex text in both directions, random bytes and the microsecond clock.
 * Decoding gives either the complete bytes or nothing, and encoding must survive a round trip
 * through it.
 */
#include "wire/bytes.h"

#include <gtest/gtest.h>
#include <time.h>

namespace tessaranth {
namespace {

TEST(Hex, DecodesEitherCaseAndRefusesMalformedText) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  };
  // Empty text is a valid empty value, not a failure. An odd digit count, a space, a sign or a 0x
  // prefix refuses the whole text.
  const Case cases[] = {
      {"0aFF", Bytes{0x0A, 0xFF}},
      {"", Bytes{}},
      {"00ff7F80", Bytes{0x00, 0xFF, 0x7F, 0x80}},
      {"0aF", std::nullopt},
      {"zz", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {" 0a", std::nullopt},
      {"0x0a", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fromHex(c.text), c.bytes) << c.text;
}

TEST(Hex, EncodesLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex(Bytes{}), "");
  EXPECT_EQ(hex(Bytes{0x00, 0x0A, 0xAB, 0xFF}), "000aabff");
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(fromHex(hex(all)), all);
}

TEST(RandomBytes, GivesTheCountAndDiffers) {
  EXPECT_TRUE(randomBytes(0).empty());
  const Bytes a = randomBytes(32);
  const Bytes b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest draws of 32 bytes practically never match, so equality means the source repeats
  // itself.
  EXPECT_NE(a, b);
}

// The wire's latency figures are microseconds of the monotonic clock; a peer relates them to its
// own ping and pong, so neither the clock nor the unit may differ.
TEST(MonotonicMicros, IsTheMonotonicClockInMicroseconds) {
  auto micros = [](clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // Cutting to whole microseconds keeps the order of readings, so the tested value must lie
    // between one taken before it and one taken after.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  };
  const std::uint64_t before = micros(CLOCK_MONOTONIC);
  const std::uint64_t value = monotonicMicros();
  const std::uint64_t after = micros(CLOCK_MONOTONIC);
  EXPECT_LE(before, value);
  EXPECT_LE(value, after);
}

TEST(MonotonicMicros, NeverDecreases) {
  std::uint64_t previous = monotonicMicros();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = monotonicMicros();
    // Two calls within the same microsecond give the same value, so equal is allowed.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
}  // namespace tessaranth
