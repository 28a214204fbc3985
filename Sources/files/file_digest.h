#pragma once

#include <memory>

#include "wire/bytes.h"

struct evp_md_ctx_st;

namespace tessaranth {

// A running SHA-256 (OpenSSL EVP): the receiver feeds each chunk as it writes it, so checking a
// whole file at the end needs no second pass over it. One owner at a time; movable.
class FileDigest {
 public:
  FileDigest();
  ~FileDigest();
  FileDigest(FileDigest&&) noexcept;
  FileDigest& operator=(FileDigest&&) noexcept;

  void update(ByteView data);
  // The 32-byte digest of everything fed so far; the state starts afresh afterwards.
  Bytes finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  void start();
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace tessaranth
