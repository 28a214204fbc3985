/*
 * Checks the two forms StoredEncoding gives to values in files: base64 text for bytes, and a
 * double counting seconds for dates. Both are tested in each direction, since a value must read
 * back as it was written. Bad base64 is refused with nullopt, whereas an impossible number of
 * seconds still yields a date. storedPrecision() ties the two directions together: it gives at
 * once the date that a write and a reload would give.
 */
#include "wire/stored_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// RFC 4648 section 10.
TEST(StoredEncoding, Base64RoundTripsTheRfcVectors) {
  // Lengths 0 to 6 cover each remainder by three: one byte over takes two padding signs, two take
  // one, none takes none.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(StoredEncoding::base64(bytesOf(plain)), encoded);
    EXPECT_EQ(StoredEncoding::fromBase64(encoded), bytesOf(plain)) << encoded;
  }
  // Reaches the digits + and /, which the vectors above lack: 0xF9 and 0xFF each start a group of
  // three, and their top six bits are 62 and 63.
  const Bytes all = [] {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
  }();
  EXPECT_EQ(StoredEncoding::fromBase64(StoredEncoding::base64(all)), all);
}

TEST(StoredEncoding, Base64RefusesAnythingButThePaddedStandardForm) {
  // Covers missing, surplus and misplaced padding, whitespace, joined texts and the URL-safe
  // digits - and _.
  for (const char* text :
       {"Zg", "Zg=", "Z===", "====", "Zm9v\n", "Zm 9v", "Zg==Zg==", "Zm9-", "Zm9_", "Zm=v",
        // Non-zero bits before the padding: a second spelling of "\0", "f" and "fo".
        "AB==", "Zh==", "Zm9="}) {
    EXPECT_EQ(StoredEncoding::fromBase64(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(StoredEncoding::fromBase64("AA=="), Bytes{0});
  EXPECT_EQ(StoredEncoding::fromBase64("Zm8="), bytesOf("fo"));
}

TEST(StoredEncoding, DatesAreSecondsSince2001) {
  // Midnight UTC on 1 January 2001 in Unix seconds. The last case follows from it: 1,800,000,000 -
  // 978,307,200 = 821,692,800.
  const WallTime reference = WallTime(978'307'200s);
  struct Case {
    WallTime date;
    double seconds;
  };
  const std::vector<Case> cases = {
      {reference, 0},
      {reference + 1500ms, 1.5},
      {reference - 250ms, -0.25},
      {WallTime(1'800'000'000s) + 123456us, 821'692'800.123456},
  };
  for (const auto& c : cases) {
    // Doubles of this size lie about 0.12 microseconds apart, so a microsecond survives the trip.
    EXPECT_EQ(StoredEncoding::referenceSeconds(c.date), c.seconds);
    EXPECT_EQ(StoredEncoding::dateFromReferenceSeconds(c.seconds), c.date) << c.seconds;
  }
  // Dates the stores make keep microseconds and read back exactly.
  const WallTime now = StoredEncoding::storedPrecision(std::chrono::system_clock::now());
  EXPECT_EQ(StoredEncoding::dateFromReferenceSeconds(StoredEncoding::referenceSeconds(now)), now);
}

TEST(StoredEncoding, DatesFromFilesNeverOverflow) {
  const double huge = std::numeric_limits<double>::max();
  const WallTime late = StoredEncoding::dateFromReferenceSeconds(huge);
  const WallTime early = StoredEncoding::dateFromReferenceSeconds(-huge);
  EXPECT_GT(late, WallTime(4'000'000'000s));
  EXPECT_LT(early, WallTime(0s));
  // NaN compares false with any limit, so clamping alone would not catch it; it becomes the
  // reference date.
  EXPECT_EQ(StoredEncoding::dateFromReferenceSeconds(std::nan("")), WallTime(978'307'200s));
  EXPECT_EQ(StoredEncoding::dateFromReferenceSeconds(std::numeric_limits<double>::infinity()),
            late);
}

// This computer's clock reaches further than a stored date: a date of it beyond that range is
// kept as the nearest one a file can hold, the same in memory as after a reload.
TEST(StoredEncoding, DatesBeyondTheStoredRangeAreClampedAsAReloadClampsThem) {
  // The ends of the range are asked for, not written out, by going far past them.
  const WallTime earliest = StoredEncoding::dateFromReferenceSeconds(-1e300);
  const WallTime latest = StoredEncoding::dateFromReferenceSeconds(1e300);
  struct Case {
    const char* what;
    WallTime date;
    WallTime stored;
  };
  const std::vector<Case> cases = {
      {"the clock's first date", WallTime::min(), earliest},
      {"1700", WallTime(-8'520'336'000s), earliest},
      {"just before the stored range", earliest - 1ns, earliest},
      {"the first stored date", earliest, earliest},
      {"within the range", earliest + 1500ms + 7ns, earliest + 1500ms},
      {"the last stored date", latest, latest},
      {"the clock's last date", WallTime::max(), latest},
  };
  for (const auto& c : cases) {
    const WallTime stored = StoredEncoding::storedPrecision(c.date);
    EXPECT_EQ(stored, c.stored) << c.what;
    // Takes the raw date, not the clamped one, so referenceSeconds() must itself lead to the same
    // stored date.
    const double seconds = StoredEncoding::referenceSeconds(c.date);
    EXPECT_EQ(StoredEncoding::dateFromReferenceSeconds(seconds), stored) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth::test
