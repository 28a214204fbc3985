#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/decimal.h"

namespace tessaranth {

// The command line as the process entry reads it: a flag is present when an element equals it
// exactly (element 0 included); a flag's arguments are the elements after its first occurrence.
// A mode whose arguments are missing or malformed is skipped, never reported. An element
// beginning "tessaranth:" is a pairing link the desktop hands over (the scheme handler's
// "tessaranth %u"), never a mode: it goes to the running instance or the URL handler, and it is
// never logged, since it carries a pairing code.
class EntryArguments {
 public:
  explicit EntryArguments(std::vector<std::string> elements) : elements_(std::move(elements)) {}

  const std::vector<std::string>& elements() const { return elements_; }
  bool has(std::string_view flag) const { return indexOf(flag).has_value(); }
  std::optional<std::size_t> indexOf(std::string_view flag) const;
  // The element `offset` places after the first occurrence of `flag`, when both exist.
  std::optional<std::string> argument(std::string_view flag, std::size_t offset = 1) const;
  // Every element after the first occurrence of `flag` (empty when it is the last one).
  std::vector<std::string> rest(std::string_view flag) const;
  // The first element after the program path that begins with "tessaranth:".
  std::optional<std::string> pairingLink() const;
  static bool isPairingLink(std::string_view element) { return element.starts_with("tessaranth:"); }

 private:
  std::vector<std::string> elements_;
};

}  // namespace tessaranth
