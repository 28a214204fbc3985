/*
 * Clipboard data is a map from type name to bytes, and text is just one more entry that string()
 * and setString() convert. Clearing and setting each add one to the change count, so a clear
 * followed by two types raises it by three. Nothing is locked, so calls from several threads need
 * outside ordering.
 */
#pragma once

#include <map>

#include "session/clipboard_content.h"

namespace tessaranth::test {

// An in-memory Pasteboard: typed entries in the order written, plain text under
// "text/plain;charset=utf-8", a change count that grows with every write.
class MemoryPasteboard final : public Pasteboard {
 public:
  static constexpr const char* kTextType = "text/plain;charset=utf-8";

  std::vector<std::string> types() override {
    std::vector<std::string> result;
    // The map iterates by key, so the types come back sorted by name.
    for (const auto& [type, data] : entries_) result.push_back(type);
    return result;
  }
  std::optional<std::string> string() override {
    auto it = entries_.find(kTextType);
    if (it == entries_.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }
  std::optional<Bytes> data(const std::string& type) override {
    auto it = entries_.find(type);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void clearContents() override {
    entries_.clear();
    // Counts even when there was nothing to clear.
    ++changeCount_;
  }
  void setData(const std::string& type, Bytes data) override {
    // Writing a type again replaces its bytes.
    entries_[type] = std::move(data);
    ++changeCount_;
  }
  std::int64_t changeCount() override { return changeCount_; }

  void setString(const std::string& text) { setData(kTextType, Bytes(text.begin(), text.end())); }

 private:
  std::map<std::string, Bytes> entries_;
  std::int64_t changeCount_ = 0;
};

}  // namespace tessaranth::test
