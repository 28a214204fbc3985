/*
 * Keeps typed byte entries in a map behind one mutex, with a counter that rises on each clear and
 * each set. Text lives in the same map as raw bytes under kTextType, so the string methods are
 * thin wrappers over data() and setData(), which do the locking.
 */
#include "session/memory_pasteboard.h"

#include <utility>

namespace tessaranth {

std::vector<std::string> MemoryPasteboard::types() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& [type, data] : entries_) result.push_back(type);
  return result;
}

Pasteboard::Bounded<std::string> MemoryPasteboard::string(std::size_t maxBytes) {
  // Must run without mutex_ held: data() locks it, and std::mutex is not recursive.
  auto read = data(kTextType, maxBytes);
  if (!read.value) return {std::nullopt, read.tooLarge};
  return {std::string(read.value->begin(), read.value->end()), false};
}

Pasteboard::Bounded<Bytes> MemoryPasteboard::data(const std::string& type, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(type);
  if (it == entries_.end()) return {};
  if (it->second.size() > maxBytes) return {std::nullopt, true};
  return {it->second, false};
}

void MemoryPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  ++changeCount_;
}

void MemoryPasteboard::setData(const std::string& type, Bytes data) {
  std::lock_guard lock(mutex_);
  entries_[type] = std::move(data);
  ++changeCount_;
}

std::int64_t MemoryPasteboard::changeCount() {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

void MemoryPasteboard::setString(const std::string& text) { setData(kTextType, bytesOf(text)); }

}  // namespace tessaranth
