/*
 * Turns hellos into bytes and back with sequential writers and readers, copying each field out so
 * a parsed value doesn't depend on the frame's storage. A full parse checks the magic, takes the
 * leading fields through the head parser, then reads on from the key offset.
 */
#include "wire/hello.h"

#include <algorithm>

#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// Encoding runs field after field while key lookup jumps to an offset; these checks tie the two
// together: 6 + 16 = 22, 22 + 65 = 87, 87 + 32 = 119.
static_assert(Hello::kMagic.size() == Hello::kVersionOffset);
static_assert(Hello::kIdentityOffset + Hello::kIdentityLength == Hello::kPublicKeyOffset);
static_assert(Hello::kPublicKeyOffset + Hello::kPublicKeyLength == Hello::kRandomOffset);
static_assert(Hello::kRandomOffset + Hello::kRandomLength == Hello::kLength);

// `value` at exactly `length` bytes.
void writeFixed(ByteWriter& writer, ByteView value, std::size_t length) {
  // For length 16, a 10-byte value gains 6 zeros and a 20-byte one loses its last 4.
  const std::size_t taken = std::min(value.size(), length);
  writer.bytes(value.first(taken));
  for (std::size_t i = taken; i < length; ++i) writer.u8(0);
}

Bytes copy(ByteView view) { return Bytes(view.begin(), view.end()); }

}  // namespace

Bytes Hello::encode() const {
  ByteWriter writer(kLength);
  writer.bytes(bytesOf(kMagic)).u8(version).u8(modeOrStatus);
  writeFixed(writer, identity, kIdentityLength);
  writeFixed(writer, publicKey, kPublicKeyLength);
  writeFixed(writer, random, kRandomLength);
  return std::move(writer).take();
}

Bytes Hello::rejection(std::uint8_t status, ByteView hostId) {
  Hello hello;
  // Key and random stay empty, so encode fills their 65 + 32 bytes with zeros.
  hello.modeOrStatus = status;
  hello.identity = copy(hostId);
  return hello.encode();
}

bool Hello::hasMagic(ByteView frame) {
  return frame.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), frame.begin());
}

Hello::Head Hello::parseHead(ByteView frame) {
  ByteReader reader(frame);
  reader.bytes(kMagic.size());
  Head head;
  head.version = reader.u8();
  head.modeOrStatus = reader.u8();
  head.identity = copy(reader.bytes(kIdentityLength));
  return head;
}

Bytes Hello::publicKeyOf(ByteView frame) {
  // 87 bytes are enough; the random field may be absent.
  if (frame.size() < kPublicKeyOffset + kPublicKeyLength) throw WireError::truncated();
  return copy(frame.subspan(kPublicKeyOffset, kPublicKeyLength));
}

Hello Hello::parse(ByteView frame) {
  // Must precede hasMagic, whose false for a short frame would otherwise be reported as badMagic.
  if (frame.size() < kMagic.size()) throw WireError::truncated();
  if (!hasMagic(frame)) throw WireError::badMagic();
  Head head = parseHead(frame);
  ByteReader reader(frame);
  reader.bytes(kPublicKeyOffset);
  Hello hello;
  hello.version = head.version;
  hello.modeOrStatus = head.modeOrStatus;
  hello.identity = std::move(head.identity);
  hello.publicKey = copy(reader.bytes(kPublicKeyLength));
  hello.random = copy(reader.bytes(kRandomLength));
  return hello;
}

}  // namespace tessaranth
