#pragma once

#include <cstddef>
#include <memory>

#include "session/buffer_shelf.h"
#include "wire/bytes.h"

namespace tessaranth {

// A file record's payload on its way from the session to the file centre and on to the digest,
// handed on by move instead of copied: the record's own storage, of which the payload is the view
// from `offset` on. Storage lent from a shelf goes back to it when the last holder lets go, so a
// run of chunks reuses the same few buffers. Move-only.
class FilePayload {
 public:
  FilePayload() = default;
  // A payload that owns its bytes outright (the form tests and small records use).
  FilePayload(Bytes bytes) : storage_(std::move(bytes)) {}  // NOLINT: implicit on purpose
  FilePayload(Bytes storage, std::size_t offset, std::shared_ptr<BufferShelf> home);
  ~FilePayload();
  FilePayload(FilePayload&& other) noexcept;
  FilePayload& operator=(FilePayload&& other) noexcept;
  FilePayload(const FilePayload&) = delete;
  FilePayload& operator=(const FilePayload&) = delete;

  ByteView view() const { return ByteView(storage_).subspan(offset_); }
  std::size_t size() const { return storage_.size() - offset_; }
  // Drops the first `count` bytes of the view (at most all of them).
  void skip(std::size_t count);
  // Whether the storage goes back to a shelf when let go.
  bool lent() const { return home_ != nullptr; }
  // The whole storage, taken out (a lent one is no longer returned); the payload is empty then.
  Bytes release();
  // The payload's bytes as storage of their own: handed over when the payload owns exactly them,
  // else copied (a lent storage then goes back to its shelf). The payload is empty then.
  Bytes take();

 private:
  void giveBack();

  Bytes storage_;
  std::size_t offset_ = 0;
  std::shared_ptr<BufferShelf> home_;
};

}  // namespace tessaranth
