#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/clipboard_content.h"

namespace tessaranth {

// A clipboard in memory, private to the process: typed entries, plain text under
// "text/plain;charset=utf-8", a change count that grows with every write. The viewers of a
// process started with input switched off share one, so that they never touch the user's
// clipboard (X has no named clipboards); tests use it as their clipboard. Thread-safe; a write
// is the clipboard's content at once.
class MemoryPasteboard final : public Pasteboard {
 public:
  static constexpr const char* kTextType = ClipboardContent::kTextType;

  using Pasteboard::data;
  using Pasteboard::string;
  std::vector<std::string> types() override;
  Bounded<std::string> string(std::size_t maxBytes) override;
  Bounded<Bytes> data(const std::string& type, std::size_t maxBytes) override;
  void clearContents() override;
  void setData(const std::string& type, Bytes data) override;
  std::int64_t changeCount() override;
  bool confirmWrite() override { return true; }

  // Replaces everything with the text.
  void setString(const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Bytes> entries_;
  std::int64_t changeCount_ = 0;
};

}  // namespace tessaranth
