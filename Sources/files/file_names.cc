#include "files/file_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "wire/bytes.h"
#include "wire/utf8.h"

namespace tessaranth::FileNames {

namespace {

using Scalars = std::vector<char32_t>;

constexpr std::string_view kEmptyName = "file";
constexpr std::size_t kMaxExtensionScalars = 16;
constexpr int kLastNumber = 9999;

Scalars decode(std::string_view text) {
  Scalars scalars;
  scalars.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    scalars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return scalars;
}

std::size_t utf8Length(char32_t c) { return static_cast<std::size_t>(U8_LENGTH(c)); }

std::string encode(const Scalars& scalars) {
  std::string text;
  text.reserve(scalars.size());
  for (char32_t c : scalars) {
    std::uint8_t buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error)
      text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return text;
}

std::size_t utf8Length(const Scalars& scalars) {
  std::size_t total = 0;
  for (char32_t c : scalars) total += utf8Length(c);
  return total;
}

// Characters that could hide a folder, break a line or make a name show something other than
// what it is: C0 and C1 controls, DEL, direction marks, embeddings, overrides and isolates, the
// Arabic letter mark and the invisible zero-width space, word joiner and byte-order mark. U+200C
// and U+200D stay: real scripts and emoji sequences need them.
bool isRemoved(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || utf8::isBidiFormatting(c) || c == 0x200B ||
         c == 0x2060 || c == 0xFEFF;
}

// Reserved on some file systems, or path separators.
bool isReplaced(char32_t c) {
  switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool isWhiteSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Predicate>
void trim(Scalars& scalars, Predicate drop) {
  auto end = std::find_if_not(scalars.rbegin(), scalars.rend(), drop).base();
  scalars.erase(end, scalars.end());
  auto begin = std::find_if_not(scalars.begin(), scalars.end(), drop);
  scalars.erase(scalars.begin(), begin);
}

void trimWhiteSpaceAndLineBreaks(Scalars& scalars) {
  trim(scalars, [](char32_t c) { return isWhiteSpace(c) || isLineBreak(c); });
}

// Marks that join the scalar before them into one character.
bool extendsCharacter(char32_t c) {
  const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_EXTEND || kind == U_GCB_SPACING_MARK || kind == U_GCB_ZWJ;
}

Parts splitScalars(const Scalars& scalars) {
  auto dot = std::find(scalars.rbegin(), scalars.rend(), U'.');
  if (dot == scalars.rend() || dot.base() - 1 == scalars.begin()) return {encode(scalars), ""};
  const auto extBegin = dot.base();
  const auto extLength = static_cast<std::size_t>(scalars.end() - extBegin);
  if (extLength < 1 || extLength > kMaxExtensionScalars ||
      std::find(extBegin, scalars.end(), U' ') != scalars.end()) {
    return {encode(scalars), ""};
  }
  return {encode(Scalars(scalars.begin(), extBegin - 1)), encode(Scalars(extBegin, scalars.end()))};
}

std::string cap(const Scalars& scalars, std::size_t maxBytes) {
  if (utf8Length(scalars) <= maxBytes) return encode(scalars);
  const Parts parts = splitScalars(scalars);
  const std::string tail = parts.ext.empty() ? "" : "." + parts.ext;
  Scalars stem;
  std::size_t count = tail.size();
  for (char32_t c : decode(parts.stem)) {
    if (count + utf8Length(c) > maxBytes) break;
    count += utf8Length(c);
    stem.push_back(c);
  }
  // The cut may end the stem in white space or a full stop, which a name must not end in.
  trim(stem, [](char32_t c) { return isWhiteSpace(c) || c == U'.'; });
  return (stem.empty() ? std::string(kEmptyName) : encode(stem)) + tail;
}

}  // namespace

std::string sanitize(std::string_view name, std::size_t maxBytes) {
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

  Scalars scalars;
  for (char32_t c : decode(name)) {
    if (isRemoved(c)) continue;
    scalars.push_back(isReplaced(c) ? U'_' : c);
  }
  // A name must never start with a full stop (a hidden file): a full stop carrying a combining
  // mark goes with its mark, so the name cannot keep a leading full stop byte. White space
  // between full stops (". .x") is trimmed in turn, until neither end has any.
  for (std::size_t before = 0; before != scalars.size();) {
    before = scalars.size();
    trimWhiteSpaceAndLineBreaks(scalars);
    while (!scalars.empty() && scalars.front() == U'.') {
      auto end = scalars.begin() + 1;
      while (end != scalars.end() && extendsCharacter(*end)) ++end;
      scalars.erase(scalars.begin(), end);
    }
    while (!scalars.empty() && (scalars.back() == U'.' || scalars.back() == U' ')) {
      scalars.pop_back();
    }
  }
  if (scalars.empty()) return cap(decode(kEmptyName), maxBytes);
  return cap(scalars, maxBytes);
}

Parts split(std::string_view name) { return splitScalars(decode(name)); }

std::string unique(const std::string& name, const std::function<bool(const std::string&)>& exists) {
  if (!exists(name)) return name;
  const Parts parts = split(name);
  const std::string tail = parts.ext.empty() ? "" : "." + parts.ext;
  for (int n = 2; n <= kLastNumber; ++n) {
    std::string candidate = parts.stem + " " + std::to_string(n) + tail;
    if (!exists(candidate)) return candidate;
  }
  std::string tag = hex(randomBytes(4));
  std::transform(tag.begin(), tag.end(), tag.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return parts.stem + " " + tag + tail;
}

}  // namespace tessaranth::FileNames
