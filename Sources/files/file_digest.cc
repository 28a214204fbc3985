/*
 * Computes SHA-256 piece by piece in one OpenSSL context, allocated once and reused for digest
 * after digest. The constructor and finish() both leave it initialised, so update() may follow
 * either. A failing OpenSSL call throws CryptoError.
 */
#include "files/file_digest.h"

#include <openssl/evp.h>

#include "wire/crypto.h"

namespace tessaranth {

void FileDigest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

FileDigest::FileDigest() {
  crypto::initOpenSsl();
  context_.reset(EVP_MD_CTX_new());
  if (!context_) throw CryptoError::libraryFailure("SHA-256");
  start();
}

FileDigest::~FileDigest() = default;
// The moved-from digest holds no context: only destroy it or assign to it.
FileDigest::FileDigest(FileDigest&&) noexcept = default;
FileDigest& FileDigest::operator=(FileDigest&&) noexcept = default;

void FileDigest::start() {
  if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw CryptoError::libraryFailure("SHA-256");
  }
}

void FileDigest::update(ByteView data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1) {
    throw CryptoError::libraryFailure("SHA-256");
  }
}

Bytes FileDigest::finish() {
  Bytes digest(crypto::kSha256Length);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    throw CryptoError::libraryFailure("SHA-256");
  }
  digest.resize(length);
  // A finalised context takes no more data until it is initialised again.
  start();
  return digest;
}

}  // namespace tessaranth
