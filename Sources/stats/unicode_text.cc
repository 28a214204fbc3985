/*
 * Converts between UTF-8 bytes and Unicode scalars without ever failing: what cannot be decoded or
 * encoded becomes U+FFFD. repaired() and scalars() share the decode() loop, while utf8() goes the
 * other way and lowerCased() leaves non-ASCII text to ICU.
 */
#include "stats/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tessaranth::UnicodeText {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls `each` with every scalar; ICU steps over one maximal subpart of an ill-formed sequence
// at a time, as the Unicode standard recommends, so a cut character becomes one U+FFFD.
template <typename Each>
void decode(std::string_view bytes, Each each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // ICU indexes with 32-bit signed integers, so input beyond INT32_MAX bytes is cut off there.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT has moved i past the sequence, so [start, i) is its extent; a negative c marks it as
    // ill-formed.
    each(start, i, c < 0 ? kReplacement : static_cast<char32_t>(c), c < 0);
  }
}

}  // namespace

std::string repaired(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  decode(bytes, [&](std::int32_t start, std::int32_t end, char32_t, bool bad) {
    if (bad) {
      text += "\xEF\xBF\xBD";
    } else {
      // Well-formed sequences are copied as they are, with no re-encoding.
      text.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
  });
  return text;
}

std::u32string scalars(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  decode(bytes, [&](std::int32_t, std::int32_t, char32_t c, bool) { out += c; });
  return out;
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t c : scalars) {
    // Surrogates and values above 0x10FFFF are not scalars and have no UTF-8 form. Testing first
    // also keeps huge values out of the signed UChar32 cast.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
    if (failed) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
  }
  return out;
}

std::string lowerCased(std::string_view text) {
  // Plain ASCII, the common case of program names, needs no ICU round trip.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(
      text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
  // The root locale keeps the result the same on every system: "I" becomes "i" even under a
  // Turkish locale.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace tessaranth::UnicodeText
