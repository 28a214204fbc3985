/*
 * Answers as a virtual display backend from a comma-separated script, so each outcome is decided
 * in advance. The constructor turns the script's words into members, and create, apply and select
 * answer from those. create has to succeed before select can accept a size, because it stores the
 * list that select searches.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "stream/virtual_display_backend.h"

namespace tessaranth {
namespace {

template <typename T>
void number(std::string_view text, T& into) {
  // Text without a leading number, or with one out of range, leaves `into` as it was; "20x" stores
  // 20.
  std::from_chars(text.data(), text.data() + text.size(), into);
}

// Stands in for the system in the helper's tests: no display server is touched.
class ScriptedVirtualDisplay final : public VirtualDisplayBackend {
 public:
  explicit ScriptedVirtualDisplay(std::string_view script) {
    while (!script.empty()) {
      auto comma = script.find(',');
      auto word = script.substr(0, comma);
      script = comma == std::string_view::npos ? std::string_view() : script.substr(comma + 1);
      if (word == "create-fails") createFails_ = true;
      if (word == "apply-fails") applyFails_ = true;
      if (word == "lowdpi") lowDpi_ = true;
      if (word.starts_with("slow=")) number(word.substr(5), slowMs_);
      if (word.starts_with("id=")) number(word.substr(3), id_);
    }
  }

  std::optional<DisplayId> create(std::uint32_t, Size, const std::vector<Size>& sizes) override {
    if (createFails_) return std::nullopt;
    sizes_ = sizes;
    return id_;
  }
  bool apply() override { return !applyFails_; }
  bool select(Size points) override {
    if (slowMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
    // Fails one call only: exchange clears the flag, so the next select reaches the size search.
    if (std::exchange(lowDpi_, false)) return false;
    return std::find(sizes_.begin(), sizes_.end(), points) != sizes_.end();
  }
  void destroy() override {}

 private:
  bool createFails_ = false;
  bool applyFails_ = false;
  bool lowDpi_ = false;
  int slowMs_ = 0;
  DisplayId id_ = 77;
  std::vector<Size> sizes_;
};

}  // namespace

std::unique_ptr<VirtualDisplayBackend> makeScriptedVirtualDisplay(const char* script) {
  // A string_view must not be built from a null pointer; the empty script keeps the defaults.
  return std::make_unique<ScriptedVirtualDisplay>(script ? script : "");
}

}  // namespace tessaranth
