#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// A decimal integer as the command line takes it: an optional sign, then digits only, no spaces,
// and the value must fit T; anything else gives nothing. "+5" is 5; "-0" is 0 for any type.
template <std::integral T>
std::optional<T> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Parse the magnitude wide enough for any T, then apply the sign and range.
  unsigned long long magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude == 0) return T{0};
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
      using U = std::make_unsigned_t<T>;
      auto limit =
          static_cast<unsigned long long>(static_cast<U>(std::numeric_limits<T>::max())) + 1;
      if (magnitude > limit) return std::nullopt;
      return static_cast<T>(-static_cast<long long>(magnitude - 1) - 1);
    }
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(magnitude);
}

}  // namespace tessaranth
