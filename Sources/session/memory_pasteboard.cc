#include "session/memory_pasteboard.h"

#include <utility>

namespace tessaranth {

std::vector<std::string> MemoryPasteboard::types() {
  std::vector<std::string> result;
  for (const auto& [type, data] : entries_) result.push_back(type);
  return result;
}

std::optional<std::string> MemoryPasteboard::string() {
  auto it = entries_.find(kTextType);
  if (it == entries_.end()) return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

std::optional<Bytes> MemoryPasteboard::data(const std::string& type) {
  auto it = entries_.find(type);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryPasteboard::clearContents() {
  entries_.clear();
  ++changeCount_;
}

void MemoryPasteboard::setData(const std::string& type, Bytes data) {
  entries_[type] = std::move(data);
  ++changeCount_;
}

void MemoryPasteboard::setString(const std::string& text) { setData(kTextType, bytesOf(text)); }

}  // namespace tessaranth
