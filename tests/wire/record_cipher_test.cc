#include "wire/record_cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

const Bytes kZeroKey(32, 0);

Bytes plaintextOf(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Expected records for the all-zero key: the GCM test vectors for nonce 0 (cases 13 and 14 of
// the GCM paper), and tags for nonces 1 and 256 computed as AES-256(nonce ‖ 00000001)
// with `openssl enc -aes-256-ecb`. They pin the nonce layout: 4 zero bytes, then the counter
// big-endian.
TEST(RecordCipher, NoncesCountRecordsBigEndianFromZero) {
  RecordCipher cipher(kZeroKey);
  EXPECT_EQ(hex(cipher.seal({})), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(hex(cipher.seal({})), "8486364fc8409762f6e6232b65376b97");
  while (cipher.counter() < 256) cipher.seal({});
  EXPECT_EQ(hex(cipher.seal({})), "e8a71fa4d6081862acaf32bd9435f160");

  RecordCipher fresh(kZeroKey);
  EXPECT_EQ(hex(fresh.seal(Bytes(16, 0))),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(RecordCipher, SealedRecordsOpenInOrderAtEverySize) {
  const Bytes key = randomBytes(32);
  RecordCipher sealer(key);
  RecordCipher opener(key);
  for (std::size_t length : {0, 1, 15, 16, 17, 1000, 65536, 1 << 20}) {
    const Bytes plaintext = plaintextOf(length);
    const Bytes record = sealer.seal(plaintext);
    ASSERT_EQ(record.size(), length + 16) << length;
    EXPECT_EQ(opener.open(record), plaintext) << length;
  }
  EXPECT_EQ(sealer.counter(), 8u);
  EXPECT_EQ(opener.counter(), 8u);
}

TEST(RecordCipher, ShortRecordIsTruncatedAndKeepsTheCounter) {
  RecordCipher sealer(kZeroKey);
  RecordCipher opener(kZeroKey);
  for (std::size_t length : {0, 1, 15}) {
    try {
      opener.open(Bytes(length, 0));
      ADD_FAILURE() << length << " bytes opened";
    } catch (const WireError& error) {
      EXPECT_EQ(error.kind(), WireError::Kind::truncated);
    }
    EXPECT_EQ(opener.counter(), 0u);
  }
  // Nothing was spent: the first real record still opens with nonce 0.
  EXPECT_EQ(opener.open(sealer.seal(bytesOf("hi"))), bytesOf("hi"));
}

TEST(RecordCipher, FailedOpenSpendsItsNonce) {
  RecordCipher sealer(kZeroKey);
  RecordCipher opener(kZeroKey);
  const Bytes first = sealer.seal(bytesOf("first"));
  const Bytes second = sealer.seal(bytesOf("second"));

  Bytes bad = first;
  bad.back() ^= 0x01;  // tag
  EXPECT_THROW(opener.open(bad), CryptoError);
  EXPECT_EQ(opener.counter(), 1u);
  // The counter moved on, so the genuine second record opens with nonce 1.
  EXPECT_EQ(opener.open(second), bytesOf("second"));

  // A 16-byte record that is only a wrong tag also spends one nonce.
  RecordCipher other(kZeroKey);
  EXPECT_THROW(other.open(Bytes(16, 0xAA)), CryptoError);
  EXPECT_EQ(other.counter(), 1u);

  // Flipping a ciphertext bit fails just like a tag bit.
  RecordCipher third(kZeroKey);
  Bytes flipped = first;
  flipped[0] ^= 0x80;
  try {
    third.open(flipped);
    ADD_FAILURE() << "tampered ciphertext opened";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.kind(), CryptoError::Kind::authenticationFailure);
  }
}

TEST(RecordCipher, SwappedRecordsBothFail) {
  const Bytes key = randomBytes(32);
  RecordCipher sealer(key);
  RecordCipher opener(key);
  const Bytes first = sealer.seal(bytesOf("first"));
  const Bytes second = sealer.seal(bytesOf("second"));
  EXPECT_THROW(opener.open(second), CryptoError);
  EXPECT_THROW(opener.open(first), CryptoError);
}

// Sealing and opening into kept buffers give the same records as the allocating forms, whatever
// the buffers held before (longer, shorter, empty), and a failed open leaves no plaintext behind.
TEST(RecordCipher, CallerBuffersGiveTheSameRecords) {
  const Bytes key = randomBytes(32);
  RecordCipher reference(key);
  RecordCipher sealer(key);
  RecordCipher opener(key);
  Bytes record(5000, 0xEE);
  Bytes plaintext(3, 0xEE);
  for (std::size_t length :
       {std::size_t{100}, std::size_t{0}, std::size_t{4096}, std::size_t{1}, std::size_t{70'000}}) {
    const Bytes message = plaintextOf(length);
    sealer.seal(message, record);
    EXPECT_EQ(record, reference.seal(message)) << length;
    opener.open(record, plaintext);
    EXPECT_EQ(plaintext, message) << length;
  }

  sealer.seal(plaintextOf(64), record);
  record[3] ^= 1;
  plaintext.assign(200, 0xEE);
  EXPECT_THROW(opener.open(record, plaintext), CryptoError);
  EXPECT_EQ(plaintext, Bytes(64, 0));
  EXPECT_EQ(opener.counter(), sealer.counter());

  Bytes untouched = bytesOf("kept");
  EXPECT_THROW(opener.open(Bytes(15, 0), untouched), WireError);
  EXPECT_EQ(untouched, bytesOf("kept"));
  EXPECT_EQ(opener.counter(), sealer.counter());
}

// A record sealed from its type byte and a payload where they lie is the record of the gathered
// plaintext, at sizes around the cipher's 16-byte blocks (the type byte puts the payload one byte
// off them) and past the 256 KiB of a file chunk, into buffers that held anything before.
TEST(RecordCipher, TypeAndPayloadSealAsTheGatheredPlaintext) {
  const Bytes key = randomBytes(32);
  RecordCipher reference(key);
  RecordCipher sealer(key);
  RecordCipher opener(key);
  Bytes record(300'000, 0xEE);
  std::uint8_t type = 0x70;
  for (std::size_t length : {std::size_t{262'156}, std::size_t{0}, std::size_t{15}, std::size_t{16},
                             std::size_t{17}, std::size_t{31}, std::size_t{1}}) {
    const Bytes payload = plaintextOf(length);
    Bytes gathered{type};
    gathered.insert(gathered.end(), payload.begin(), payload.end());
    sealer.seal(type, payload, record);
    EXPECT_EQ(record, reference.seal(gathered)) << length;
    EXPECT_EQ(opener.open(record), gathered) << length;
    ++type;
  }
  EXPECT_EQ(sealer.counter(), reference.counter());
}

}  // namespace
}  // namespace tessaranth::test
