#include "wire/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>

namespace tessaranth {

namespace {

std::string describeKind(CryptoError::Kind kind) {
  switch (kind) {
    case CryptoError::Kind::authenticationFailure:
      return "authenticationFailure";
    case CryptoError::Kind::invalidPublicKey:
      return "invalidPublicKey";
    case CryptoError::Kind::libraryFailure:
      return "libraryFailure";
  }
  return "libraryFailure";
}

// Drains the thread's error queue so that a later, unrelated failure does not report stale text.
std::string takeOpenSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// EVP lengths are ints; records are far below that, but a caller's size never wraps silently.
int checkedLength(std::size_t length, const char* operation) {
  if (length > static_cast<std::size_t>(INT_MAX)) {
    throw CryptoError::libraryFailure(std::string(operation) + ": input too long");
  }
  return static_cast<int>(length);
}

// OpenSSL takes non-const pointers in OSSL_PARAM for input octet strings it only reads.
void* paramBytes(ByteView bytes) {
  return const_cast<std::uint8_t*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

// What every handshake needs from OpenSSL, fetched once: a fetch looks the algorithm up in the
// provider tables under a lock, and the implicit fetch of EVP_Q_digest, EVP_Q_mac or a KDF named
// per call did that three to five times per key schedule, on cold caches, while a peer waited.
// The templates carry their digest already, so copying one skips the digest fetch that setting
// it by name does. Nothing here changes after it is built; contexts copied from the templates
// are the caller's own, so any thread may use it at once.
//
// Kept for the life of the process on purpose: the shared pool's threads may still finish a
// handshake while the process exits, after static destructors would have freed it.
struct Algorithms {
  EVP_MD* sha256 = nullptr;
  EVP_MAC_CTX* hmacTemplate = nullptr;
  // OpenSSL 3.0 cannot copy an HKDF context, so only the algorithm is kept.
  EVP_KDF* hkdf = nullptr;
  EVP_CIPHER* aesGcm = nullptr;
  // A parameters-only P-256 key: new key pairs and imported peer keys copy its group instead of
  // building the curve from its name each time.
  EVP_PKEY* p256 = nullptr;
};

Algorithms fetchAlgorithms() {
  crypto::initOpenSsl();
  Algorithms all;
  all.sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!all.sha256) throw CryptoError::libraryFailure("SHA-256 fetch");

  char digest[] = "SHA256";
  OSSL_PARAM digestParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) throw CryptoError::libraryFailure("HMAC fetch");
  all.hmacTemplate = EVP_MAC_CTX_new(mac.get());
  if (!all.hmacTemplate || EVP_MAC_CTX_set_params(all.hmacTemplate, digestParams) != 1) {
    throw CryptoError::libraryFailure("HMAC template");
  }

  all.hkdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (!all.hkdf) throw CryptoError::libraryFailure("HKDF fetch");

  all.aesGcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!all.aesGcm) throw CryptoError::libraryFailure("AES-256-GCM fetch");

  std::unique_ptr<EVP_PKEY_CTX, crypto::PkeyCtxFree> maker(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!maker || EVP_PKEY_paramgen_init(maker.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(maker.get(), "P-256") != 1 ||
      EVP_PKEY_paramgen(maker.get(), &all.p256) != 1) {
    throw CryptoError::libraryFailure("P-256 parameters");
  }
  return all;
}

const Algorithms& algorithms() {
  static const Algorithms all = fetchAlgorithms();
  return all;
}

}  // namespace

CryptoError::CryptoError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(describeKind(kind)) {
  if (kind_ == Kind::libraryFailure) description_ += "(\"" + text_ + "\")";
}

CryptoError CryptoError::libraryFailure(const std::string& operation) {
  std::string errors = takeOpenSslErrors();
  return CryptoError(Kind::libraryFailure, errors.empty() ? operation : operation + ": " + errors);
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace crypto {

void initOpenSsl() {
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)started;
}

namespace {
// Before main, so that no other first use of OpenSSL can register the exit-time cleanup.
[[maybe_unused]] const bool kOpenSslStarted = (initOpenSsl(), true);
}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void PkeyCtxFree::operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
void CipherCtxFree::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }

Bytes sha256(ByteView data) {
  Bytes digest(kSha256Length);
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest.data(), &length, algorithms().sha256, nullptr) ||
      length != kSha256Length) {
    throw CryptoError::libraryFailure("SHA-256");
  }
  return digest;
}

Bytes hmacSha256(ByteView key, ByteView data) {
  Bytes mac(kSha256Length);
  std::size_t length = 0;
  // A zero-length key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static constexpr std::uint8_t kNoKey = 0;
  const std::uint8_t* keyData = key.empty() ? &kNoKey : key.data();
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> context(EVP_MAC_CTX_dup(algorithms().hmacTemplate));
  if (!context || EVP_MAC_init(context.get(), keyData, key.size(), nullptr) != 1 ||
      EVP_MAC_update(context.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(context.get(), mac.data(), &length, mac.size()) != 1 ||
      length != kSha256Length) {
    throw CryptoError::libraryFailure("HMAC-SHA-256");
  }
  return mac;
}

Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(EVP_KDF_CTX_new(algorithms().hkdf));
  if (!context) throw CryptoError::libraryFailure("HKDF context");

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, paramBytes(inputKeyMaterial), inputKeyMaterial.size());
  // Leaving the salt out gives HKDF's default salt, which is what an empty salt means.
  if (!salt.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramBytes(salt), salt.size());
  }
  if (!info.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, paramBytes(info), info.size());
  }
  params[count] = OSSL_PARAM_construct_end();

  Bytes output(length);
  if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) {
    throw CryptoError::libraryFailure("HKDF");
  }
  return output;
}

namespace {

// Reads an encoded peer key into `key`, which holds the group. Only the uncompressed form
// travels; compressed or hybrid encodings are refused up front. OpenSSL refuses coordinates that
// are not on the curve as it decodes them, and no uncompressed encoding is the point at
// infinity: P-256 has cofactor 1, so every point it takes has the group's prime order and is a
// valid public key, with nothing left for a separate check to find.
void readPoint(EVP_PKEY* key, ByteView encoded) {
  if (encoded.size() != kP256PublicKeyLength || encoded[0] != 0x04) {
    throw CryptoError::invalidPublicKey();
  }
  if (EVP_PKEY_set1_encoded_public_key(key, encoded.data(), encoded.size()) != 1) {
    ERR_clear_error();
    throw CryptoError::invalidPublicKey();
  }
}

}  // namespace

P256PrivateKey::P256PrivateKey(std::unique_ptr<EVP_PKEY, PkeyFree> key, Bytes publicKey,
                               std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> deriver,
                               std::unique_ptr<EVP_PKEY, PkeyFree> peer)
    : key_(std::move(key)),
      publicKey_(std::move(publicKey)),
      deriver_(std::move(deriver)),
      peer_(std::move(peer)) {}

P256PrivateKey P256PrivateKey::generate() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> generator(
      EVP_PKEY_CTX_new_from_pkey(nullptr, algorithms().p256, nullptr));
  EVP_PKEY* rawKey = nullptr;
  if (!generator || EVP_PKEY_keygen_init(generator.get()) != 1 ||
      EVP_PKEY_keygen(generator.get(), &rawKey) != 1) {
    throw CryptoError::libraryFailure("P-256 key generation");
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(rawKey);
  Bytes encoded(kP256PublicKeyLength);
  std::size_t length = 0;
  // The uncompressed point format is OpenSSL's default for a generated key.
  if (!EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                       encoded.data(), encoded.size(), &length) ||
      length != kP256PublicKeyLength || encoded[0] != 0x04) {
    throw CryptoError::libraryFailure("P-256 public key");
  }
  // Set up here rather than per agreement: a context's setup looks its operation up in the
  // provider tables, a few microseconds of a handshake otherwise.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> deriver(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!deriver || EVP_PKEY_derive_init(deriver.get()) != 1) {
    throw CryptoError::libraryFailure("ECDH init");
  }
  // A key object holding only the group, for the peer's point to be read into.
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(EVP_PKEY_new());
  if (!peer || EVP_PKEY_copy_parameters(peer.get(), algorithms().p256) != 1) {
    throw CryptoError::libraryFailure("P-256 peer key");
  }
  return P256PrivateKey(std::move(key), std::move(encoded), std::move(deriver), std::move(peer));
}

Bytes P256PrivateKey::sharedSecret(ByteView peerPublicKey) const {
  if (!peer_ || !deriver_) throw CryptoError::libraryFailure("ECDH: the key was moved away");
  // A point refused here may have left the object half set; the next agreement sets it afresh.
  readPoint(peer_.get(), peerPublicKey);
  // The peer was checked as it was read; setting it replaces the last agreement's.
  if (EVP_PKEY_derive_set_peer_ex(deriver_.get(), peer_.get(), 0) != 1) {
    ERR_clear_error();
    throw CryptoError::invalidPublicKey();
  }
  Bytes secret(kP256SharedSecretLength);
  std::size_t length = secret.size();
  if (EVP_PKEY_derive(deriver_.get(), secret.data(), &length) != 1 ||
      length != kP256SharedSecretLength) {
    throw CryptoError::libraryFailure("ECDH");
  }
  return secret;
}

namespace {

std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> makeGcmContext(const EVP_CIPHER* cipher,
                                                              ByteView key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex2(context.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0,
                                     nullptr) != 1) {
    throw CryptoError::libraryFailure("AES-256-GCM init");
  }
  return context;
}

// Feeds `length` bytes through Update in int-sized steps.
void update(EVP_CIPHER_CTX* context, std::uint8_t* out, const std::uint8_t* in,
            std::size_t length) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  while (length > 0) {
    const int chunk = checkedLength(std::min(length, kStep), "AES-256-GCM");
    int written = 0;
    if (EVP_CipherUpdate(context, out, &written, in, chunk) != 1 || written != chunk) {
      throw CryptoError::libraryFailure("AES-256-GCM update");
    }
    out += chunk;
    in += chunk;
    length -= static_cast<std::size_t>(chunk);
  }
}

}  // namespace

AesGcm::AesGcm(ByteView key) {
  if (key.size() != kAesGcmKeyLength) {
    throw CryptoError::libraryFailure("AES-256-GCM: key must be 32 bytes");
  }
  // The cipher is fetched once per process rather than per link or implicitly per record.
  encrypt_ = makeGcmContext(algorithms().aesGcm, key, true);
  decrypt_ = makeGcmContext(algorithms().aesGcm, key, false);
}

AesGcm::~AesGcm() = default;

Bytes AesGcm::seal(const Nonce& nonce, ByteView plaintext) {
  Bytes sealed(plaintext.size() + kAesGcmTagLength);
  seal(nonce, plaintext, sealed.data());
  return sealed;
}

Bytes AesGcm::open(const Nonce& nonce, ByteView sealed) {
  if (sealed.size() < kAesGcmTagLength) throw CryptoError::authenticationFailure();
  Bytes plaintext(sealed.size() - kAesGcmTagLength);
  open(nonce, sealed, plaintext.data());
  return plaintext;
}

void AesGcm::seal(const Nonce& nonce, ByteView plaintext, std::uint8_t* out) {
  seal(nonce, plaintext, ByteView(), out);
}

void AesGcm::seal(const Nonce& nonce, ByteView head, ByteView body, std::uint8_t* out) {
  EVP_CIPHER_CTX* context = encrypt_.get();
  if (EVP_CipherInit_ex2(context, nullptr, nullptr, nonce.data(), 1, nullptr) != 1) {
    throw CryptoError::libraryFailure("AES-256-GCM nonce");
  }
  // GCM is a stream: the two parts give the bytes one update of both would.
  update(context, out, head.data(), head.size());
  update(context, out + head.size(), body.data(), body.size());
  int finalLength = 0;
  std::uint8_t* tag = out + head.size() + body.size();
  if (EVP_CipherFinal_ex(context, tag, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagLength), tag) !=
          1) {
    throw CryptoError::libraryFailure("AES-256-GCM seal");
  }
}

void AesGcm::open(const Nonce& nonce, ByteView sealed, std::uint8_t* out) {
  if (sealed.size() < kAesGcmTagLength) throw CryptoError::authenticationFailure();
  EVP_CIPHER_CTX* context = decrypt_.get();
  if (EVP_CipherInit_ex2(context, nullptr, nullptr, nonce.data(), 0, nullptr) != 1) {
    throw CryptoError::libraryFailure("AES-256-GCM nonce");
  }
  const std::size_t length = sealed.size() - kAesGcmTagLength;
  // Copied first: an in-place open overwrites the bytes in front of the tag, never the tag itself,
  // but OpenSSL wants a writable pointer.
  std::array<std::uint8_t, kAesGcmTagLength> tag;
  std::copy(sealed.end() - kAesGcmTagLength, sealed.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    throw CryptoError::libraryFailure("AES-256-GCM tag");
  }
  update(context, out, sealed.data(), length);
  // GCM writes nothing in the final step; the scratch byte only gives OpenSSL a valid pointer.
  std::uint8_t scratch[kAesGcmTagLength];
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context, scratch, &finalLength) != 1 || finalLength != 0) {
    // Unauthenticated plaintext never leaves this function.
    OPENSSL_cleanse(out, length);
    ERR_clear_error();
    throw CryptoError::authenticationFailure();
  }
}

}  // namespace crypto
}  // namespace tessaranth
