#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The first frame of each side of a link: the client's hello asks to pair or to resume, the
// host's hello accepts (with its key) or refuses (with a status and zeros). Both sides read and
// write hellos only through this codec, so the layout lives in one place:
//
//   0  4   magic "TSRN"
//   4  1   version (1)
//   5  1   client: mode; host: status
//   6  16  identity: the client's device id / the host's id
//   22 65  ephemeral P-256 public key, X9.63 uncompressed (zeros in a refusal)
//   87 32  random bytes (zeros in a refusal)
//
// Pure value code; any thread.
struct Hello {
  static constexpr std::string_view kMagic = "TSRN";
  static constexpr std::uint8_t kVersion = 1;

  static constexpr std::size_t kVersionOffset = 4;
  static constexpr std::size_t kModeOffset = 5;
  static constexpr std::size_t kIdentityOffset = 6;
  static constexpr std::size_t kIdentityLength = 16;
  static constexpr std::size_t kPublicKeyOffset = 22;
  static constexpr std::size_t kPublicKeyLength = 65;
  static constexpr std::size_t kRandomOffset = 87;
  static constexpr std::size_t kRandomLength = 32;
  static constexpr std::size_t kLength = 119;

  // Client modes. Only 1 asks to pair; the host reads every other value as a resume.
  static constexpr std::uint8_t kModeResume = 0;
  static constexpr std::uint8_t kModePair = 1;

  // Host statuses.
  enum class Status : std::uint8_t {
    accepted = 0,
    rejectUnknownDevice = 1,  // resume from an identity that is not paired
    rejectPairingBusy = 2,    // another pairing attempt holds the code
    rejectVersion = 3,        // the client's version byte is not 1
  };

  std::uint8_t version = kVersion;
  std::uint8_t modeOrStatus = 0;
  Bytes identity;   // 16 bytes
  Bytes publicKey;  // 65 bytes
  Bytes random;     // 32 bytes

  // The 119 bytes. Identity, key and random are written at their fixed sizes: a longer value is
  // cut, a shorter one padded with zeros, so the layout never shifts.
  Bytes encode() const;

  // A refusing host hello: magic, version 1, the status, the host's identity, 97 zero bytes.
  static Bytes rejection(std::uint8_t status, ByteView hostId);

  // Whether the frame begins with the magic (false for a frame shorter than 4 bytes).
  static bool hasMagic(ByteView frame);

  // The host's reading of a client hello: fewer than 4 bytes throws WireError::truncated, a wrong
  // magic WireError::badMagic, any field cut short WireError::truncated. Bytes after the 119th
  // are ignored here (the key schedule still hashes the whole frame).
  static Hello parse(ByteView frame);

  // The fields up to the identity, for a reader that must look at the identity before it decides
  // whether a key follows (the client's reading of a host hello). The magic is not checked here;
  // a field cut short throws WireError::truncated.
  struct Head {
    std::uint8_t version = 0;
    std::uint8_t modeOrStatus = 0;
    Bytes identity;
  };
  static Head parseHead(ByteView frame);
  // Bytes 22-86; throws WireError::truncated when the frame ends earlier.
  static Bytes publicKeyOf(ByteView frame);
};

}  // namespace tessaranth
