#pragma once

#include <locale.h>

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tessaranth {

// A decimal integer as the command line and the environment give it: an optional sign, then
// digits only, no spaces, and the value must fit T; anything else gives nothing. "+5" is 5; "-0"
// is 0 for any type.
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

// A number as one word of text gives it, read in the "C" locale whatever the user's locale says:
// the whole of `text` must read as one number in strtod's forms ("2.5", "-1e3", "0x1p4", "inf",
// "nan"), with no white space before it and nothing after it; anything else gives nothing. What
// range a caller takes (finite, positive, ...) is the caller's to check.
std::optional<double> parseDouble(std::string_view text);

// The "C" locale, made once for the process; nullptr when the system could not make it. For
// numbers written the same whatever the user's locale says (uselocale around printf).
locale_t cLocale();

}  // namespace tessaranth
