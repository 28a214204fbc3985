/*
 * Hands storage on together with its offset and its shelf, and empties the source, so that one
 * holder is left to return it. The offset never passes the end of the storage, which keeps size()
 * from wrapping below zero.
 */
#include "session/file_payload.h"

#include <algorithm>
#include <utility>

namespace tessaranth {

FilePayload::FilePayload(Bytes storage, std::size_t offset, std::shared_ptr<BufferShelf> home)
    : storage_(std::move(storage)),
      offset_(std::min(offset, storage_.size())),
      home_(std::move(home)) {}

FilePayload::~FilePayload() { giveBack(); }

FilePayload::FilePayload(FilePayload&& other) noexcept
    : storage_(std::move(other.storage_)),
      offset_(std::exchange(other.offset_, 0)),
      home_(std::move(other.home_)) {
  other.storage_.clear();
}

FilePayload& FilePayload::operator=(FilePayload&& other) noexcept {
  if (this == &other) return *this;
  // Must come first, or the storage held so far would never reach its shelf.
  giveBack();
  storage_ = std::move(other.storage_);
  other.storage_.clear();
  offset_ = std::exchange(other.offset_, 0);
  home_ = std::move(other.home_);
  return *this;
}

void FilePayload::skip(std::size_t count) { offset_ += std::min(count, size()); }

Bytes FilePayload::release() {
  // Without a shelf the destructor has nothing to give back.
  home_.reset();
  offset_ = 0;
  return std::exchange(storage_, Bytes());
}

Bytes FilePayload::take() {
  if (!home_ && offset_ == 0) return std::exchange(storage_, Bytes());
  const ByteView bytes = view();
  // Copied before giveBack(), since the view points into the storage that leaves.
  Bytes copy(bytes.begin(), bytes.end());
  giveBack();
  storage_.clear();
  offset_ = 0;
  return copy;
}

void FilePayload::giveBack() {
  if (home_) home_->give(std::exchange(storage_, Bytes()));
  home_.reset();
}

}  // namespace tessaranth
