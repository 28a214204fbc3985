/*
 * Checks that the reader takes big-endian fields off a byte sequence in order and that the writer
 * produces the same layout. A read that asks for more than is left must throw the truncated error
 * and leave the position where it was, which a shared helper verifies. The last test joins the two
 * sides by reading back what was written.
 */
#include "wire/byte_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wire/byte_writer.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

// Runs a read that must fail. ADD_FAILURE does not stop the test, so the position is compared even
// when the read wrongly succeeds.
template <typename Read>
void expectTruncated(ByteReader& reader, Read read) {
  const std::size_t before = reader.position();
  try {
    read();
    ADD_FAILURE() << "read succeeded";
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError::truncated());
  }
  EXPECT_EQ(reader.position(), before);
}

TEST(ByteReader, FailedReadConsumesNothing) {
  const Bytes payload{0x01, 0x02, 0x03};
  ByteReader reader(payload);
  EXPECT_EQ(reader.u16(), 0x0102);
  // One byte is left, so each read of two or more bytes fails. The u8 after them still gets 0x03,
  // which shows that none of them used it up.
  expectTruncated(reader, [&] { reader.u16(); });
  expectTruncated(reader, [&] { reader.u32(); });
  expectTruncated(reader, [&] { reader.f32(); });
  expectTruncated(reader, [&] { reader.uint(2); });
  expectTruncated(reader, [&] { reader.bytes(2); });
  EXPECT_EQ(reader.u8(), 0x03);
  expectTruncated(reader, [&] { reader.u8(); });
}

TEST(ByteReader, ReadsBigEndianFields) {
  const Bytes payload{0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x3F, 0x80, 0x00,
                      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader reader(payload);
  EXPECT_EQ(reader.u8(), 0xAB);
  EXPECT_EQ(reader.u16(), 0x1234);
  EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
  EXPECT_EQ(reader.f32(), 1.0f);
  // A width of zero reads nothing and gives 0, so the position stays at 1 + 2 + 4 + 4 = 11.
  EXPECT_EQ(reader.uint(0), 0u);
  EXPECT_EQ(reader.position(), 11u);
  EXPECT_EQ(reader.uint(8), 0x0102030405060708u);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, Float32Bits) {
  struct Case {
    Bytes bits;
    float value;
  };
  const Case cases[] = {
      {{0x3F, 0x80, 0x00, 0x00}, 1.0f},
      {{0xC0, 0x00, 0x00, 0x00}, -2.0f},
      {{0x80, 0x00, 0x00, 0x00}, -0.0f},
      {{0x7F, 0x80, 0x00, 0x00}, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    ByteReader reader(c.bits);
    const float value = reader.f32();
    EXPECT_EQ(value, c.value);
    // -0.0f equals 0.0f, so only the sign bit tells whether the sign survived.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    EXPECT_EQ(ByteWriter().f32(c.value).data(), c.bits);
  }
  // NaN is unequal to itself and would fail the table's comparison.
  const Bytes nan{0x7F, 0xC0, 0x00, 0x00};
  ByteReader reader(nan);
  EXPECT_TRUE(std::isnan(reader.f32()));
}

TEST(ByteReader, RestTakesTheTailAndNeverThrows) {
  const Bytes payload{0x09, 0x0A, 0x0B};
  ByteReader reader(payload);
  reader.u8();
  const ByteView tail = reader.rest();
  EXPECT_EQ(Bytes(tail.begin(), tail.end()), (Bytes{0x0A, 0x0B}));
  // rest() moves the position to the end: a second call gives an empty view and reads of one byte
  // or more fail, yet a zero-width read still works.
  EXPECT_EQ(reader.position(), 3u);
  EXPECT_TRUE(reader.rest().empty());
  expectTruncated(reader, [&] { reader.u8(); });
  expectTruncated(reader, [&] { reader.uint(1); });
  EXPECT_EQ(reader.uint(0), 0u);

  ByteReader empty(ByteView{});
  EXPECT_TRUE(empty.rest().empty());
}

TEST(ByteWriter, WritesBigEndianFields) {
  const Bytes raw{0xFE};
  ByteWriter writer;
  writer.u8(0x01).u16(0x0203).u32(0x04050607).u64(0x08090A0B0C0D0E0F).bytes(raw).f32(1.0f);
  EXPECT_EQ(writer.data(), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                  0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFE, 0x3F, 0x80, 0x00, 0x00}));

  // What the writer writes, the reader reads back.
  const Bytes payload = std::move(writer).take();
  ByteReader reader(payload);
  EXPECT_EQ(reader.u8(), 0x01);
  EXPECT_EQ(reader.u16(), 0x0203);
  EXPECT_EQ(reader.u32(), 0x04050607u);
  // The reader takes the u64 through uint with a width of 8.
  EXPECT_EQ(reader.uint(8), 0x08090A0B0C0D0E0Fu);
}

}  // namespace
}  // namespace tessaranth
