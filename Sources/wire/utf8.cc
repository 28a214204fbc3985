#include "wire/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tessaranth::utf8 {

namespace {

bool inRange(char c, std::uint8_t low, std::uint8_t high) {
  const auto b = static_cast<std::uint8_t>(c);
  return b >= low && b <= high;
}

}  // namespace

std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead byte; the others are 80-BF.
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || !inRange(text[1], low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(text[i], 0x80, 0xBF)) return 0;
  }
  return length;
}

bool isValid(std::string_view text) {
  while (!text.empty()) {
    if (static_cast<std::uint8_t>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

char32_t decode(std::string_view text, std::size_t length) {
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<std::uint8_t>(text[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3F);
  }
  return value;
}

std::string lenientText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  // Well-formed runs are copied whole; only the ill-formed parts are handled one by one.
  std::int32_t run = 0;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    // ICU steps over one maximal subpart of an ill-formed sequence, as the Unicode standard
    // recommends, so a cut character becomes one U+FFFD.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      text.append(bytes.data() + run, static_cast<std::size_t>(start - run));
      text += "\xEF\xBF\xBD";
      run = i;
    }
  }
  text.append(bytes.data() + run, static_cast<std::size_t>(length - run));
  return text;
}

std::string lenientText(ByteView bytes) {
  return lenientText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tessaranth::utf8
