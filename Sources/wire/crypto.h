#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "wire/bytes.h"

// Thin RAII layer over OpenSSL 3 EVP for the link's cryptography: P-256 key agreement, SHA-256,
// HMAC-SHA-256, HKDF-SHA-256 and AES-256-GCM. Nothing here is hand-written cryptography; every
// function is pure or owns its OpenSSL handles, and all are safe to call from any thread.

namespace tessaranth {

// A failure of the cryptographic library. `authenticationFailure` is a record whose tag does not
// verify, `invalidPublicKey` a peer key that is not a valid uncompressed P-256 point; anything else
// is `libraryFailure` with OpenSSL's text.
class CryptoError : public std::exception {
 public:
  enum class Kind { authenticationFailure, invalidPublicKey, libraryFailure };

  static CryptoError authenticationFailure() {
    return CryptoError(Kind::authenticationFailure, {});
  }
  static CryptoError invalidPublicKey() { return CryptoError(Kind::invalidPublicKey, {}); }
  // Takes (and clears) the calling thread's OpenSSL error queue for the text.
  static CryptoError libraryFailure(const std::string& operation);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The case name, and for libraryFailure its text: `libraryFailure("HKDF: ...")`.
  const std::string& describe() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  CryptoError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string description_;
};

// True when both byte strings are equal; the lengths (not secret) are compared first, the contents
// without an early exit, so that a proof check leaks no timing about where a guess goes wrong.
bool constantTimeEqual(ByteView a, ByteView b);

namespace crypto {

// Starts OpenSSL once per process, without its exit-time cleanup. The shared pool's threads end
// while the process exits, after that cleanup would have run, and their per-thread OpenSSL state
// would then never be freed; without it each thread frees its own state as it ends. Every
// translation unit that uses OpenSSL early calls this first; later calls do nothing.
void initOpenSsl();

inline constexpr std::size_t kSha256Length = 32;
inline constexpr std::size_t kP256PublicKeyLength = 65;  // X9.63 uncompressed: 0x04 ‖ X ‖ Y
inline constexpr std::size_t kP256SharedSecretLength = 32;
inline constexpr std::size_t kAesGcmKeyLength = 32;
inline constexpr std::size_t kAesGcmNonceLength = 12;
inline constexpr std::size_t kAesGcmTagLength = 16;

using Nonce = std::array<std::uint8_t, kAesGcmNonceLength>;

Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView data);
// RFC 5869 extract-and-expand. An empty salt means the RFC's default (a block of zeros).
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const;
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* context) const;
};

// An ephemeral P-256 private key, one per link. Its agreement uses a context set up with the key,
// so one key is used by one thread at a time.
class P256PrivateKey {
 public:
  // A fresh key from the system's secure generator, made with its encoded public key, its
  // agreement context and a key object for the peer's point: a key made ahead of its link then
  // costs the link nothing but reading the peer's point and the agreement.
  static P256PrivateKey generate();

  // 65 bytes, X9.63 uncompressed.
  const Bytes& publicKey() const { return publicKey_; }
  // The 32-byte x-coordinate of the shared point with the peer's encoded key, which must be 65
  // bytes starting with 0x04 and lie on the curve; anything else throws
  // CryptoError::invalidPublicKey before any agreement.
  Bytes sharedSecret(ByteView peerPublicKey) const;

 private:
  P256PrivateKey(std::unique_ptr<EVP_PKEY, PkeyFree> key, Bytes publicKey,
                 std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> deriver,
                 std::unique_ptr<EVP_PKEY, PkeyFree> peer);
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  Bytes publicKey_;
  // Initialised for the derivation; each agreement sets its peer. Changed by a const agreement,
  // which changes nothing the key's users see.
  mutable std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> deriver_;
  // Holds the P-256 group; each agreement from an encoded key reads the peer's point into it. A
  // link's key then imports its peer without building a key object: that took a link, on a core
  // just woken, as long as the agreement itself.
  mutable std::unique_ptr<EVP_PKEY, PkeyFree> peer_;
};

// AES-256-GCM with 12-byte nonces, 16-byte tags and no additional data. The key schedule is set
// up once per direction and reused for every record; one instance is used by one thread at a time.
class AesGcm {
 public:
  // The key must be 32 bytes. Both directions are keyed here; the key itself is not kept.
  explicit AesGcm(ByteView key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Ciphertext followed by the tag, in one buffer allocated at its final size.
  Bytes seal(const Nonce& nonce, ByteView plaintext);
  // `sealed` is ciphertext ‖ tag, at least 16 bytes. Throws authenticationFailure on a bad tag.
  Bytes open(const Nonce& nonce, ByteView sealed);
  // The same into the caller's storage: `out` has room for plaintext + 16 bytes (seal) or
  // sealed - 16 bytes (open) and overlaps the input only if it starts at the same byte. A failed
  // open leaves `out` wiped.
  void seal(const Nonce& nonce, ByteView plaintext, std::uint8_t* out);
  void open(const Nonce& nonce, ByteView sealed, std::uint8_t* out);
  // Seals the plaintext `head` ‖ `body` without gathering it first: `out` has room for both and
  // the tag, and overlaps neither part.
  void seal(const Nonce& nonce, ByteView head, ByteView body, std::uint8_t* out);

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> encrypt_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> decrypt_;
};

}  // namespace crypto
}  // namespace tessaranth
