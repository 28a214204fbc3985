/*
 * Checks client-side WebSocket framing in three independent parts: header bytes against
 * hand-written encodings, payload masking against a plain byte-by-byte XOR, and the key generator
 * for variety. The first two use fixed keys so that every expected byte is predictable; only the
 * last draws from the generator.
 */
#include "wire/web_socket_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tessaranth {
namespace {

using Opcode = WebSocketFrameHeader::Opcode;

struct HeaderCase {
  const char* name;
  Opcode opcode;
  std::uint64_t length;
  std::vector<std::uint8_t> expected;  // without the key
};

TEST(WebSocketFrameHeaderTest, LengthTakesItsShortestFormAndTheKeyFollows) {
  // The second byte is the mask bit 0x80 plus a length code: 125 gives 0xFD directly, 126 gives
  // 0xFE with a two-byte big-endian length, and 65536 gives 0xFF with eight bytes.
  const HeaderCase cases[] = {
      {"empty binary", Opcode::binary, 0, {0x82, 0x80}},
      {"text of 125", Opcode::text, 125, {0x81, 0xFD}},
      {"126 needs two bytes", Opcode::binary, 126, {0x82, 0xFE, 0x00, 0x7E}},
      {"largest in two bytes", Opcode::binary, 65535, {0x82, 0xFE, 0xFF, 0xFF}},
      {"65536 needs eight bytes",
       Opcode::binary,
       65536,
       {0x82, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
      {"32 MiB", Opcode::binary, 32u << 20, {0x82, 0xFF, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x00}},
  };
  const WebSocketFrameHeader::MaskKey key{0xA1, 0xB2, 0xC3, 0xD4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = WebSocketFrameHeader::client(c.opcode, c.length, key);
    std::vector<std::uint8_t> expected = c.expected;
    expected.insert(expected.end(), key.begin(), key.end());
    // Only the first header.size bytes count, because the header's length varies: 6, 8 or 14 here,
    // key included.
    EXPECT_EQ(std::vector<std::uint8_t>(header.bytes.begin(), header.bytes.begin() + header.size),
              expected);
  }
}

// Against the protocol's own definition, byte by byte, for every length around a word and
// every start within one (a misaligned start must still begin with the key's first byte).
TEST(WebSocketFrameHeaderTest, MaskingMatchesTheByteWiseDefinitionAndUndoesItself) {
  const WebSocketFrameHeader::MaskKey key{0x01, 0x80, 0xFF, 0x5A};
  // The furthest range, offset 7 with length 64, ends before index 71, so at least one byte always
  // remains to reveal a write past the end.
  Bytes storage(64 + 8);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 64; ++length) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
      for (std::size_t i = 0; i < storage.size(); ++i)
        storage[i] = static_cast<std::uint8_t>(i * 7);
      const Bytes original = storage;
      maskWebSocketPayload(std::span(storage).subspan(offset, length), key);
      for (std::size_t i = 0; i < storage.size(); ++i) {
        // The key index counts from the range's start: at offset 3, storage[8] pairs with key[1].
        const bool inside = i >= offset && i < offset + length;
        const std::uint8_t want =
            inside ? static_cast<std::uint8_t>(original[i] ^ key[(i - offset) % 4]) : original[i];
        ASSERT_EQ(storage[i], want) << "at " << i;
      }
      maskWebSocketPayload(std::span(storage).subspan(offset, length), key);
      ASSERT_EQ(storage, original);
    }
  }
}

TEST(WebSocketMaskKeysTest, KeysKeepChangingAcrossDraws) {
  WebSocketMaskKeys keys;
  std::set<WebSocketFrameHeader::MaskKey> seen;
  // The set drops duplicates, so the check below tolerates up to nine repeats.
  for (int i = 0; i < 3000; ++i) seen.insert(keys.next());
  // 3000 random 32-bit keys: a repeat is possible but more than a handful means a fault.
  EXPECT_GT(seen.size(), 2990u);
}

}  // namespace
}  // namespace tessaranth
