/*
 * Reads one line of user text as a pairing link, a bare code or an address, in that order, and
 * returns the first reading that holds. The line is trimmed first; a link is then split into its
 * parts and checked before its query is read item by item, while codes are counted in
 * user-perceived characters through ICU. The helpers take views into the caller's text and share
 * no state, so those views must not outlive it; the result owns its strings.
 */
#include "viewer/pairing_input.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "wire/pairing_code.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Must stay lower case: asciiStartsWithIgnoringCase() lowers the text but not the prefix.
constexpr std::string_view kLinkPrefix = "tessaranth://";

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab and the Unicode space separators (general category Zs).
bool isSpace(char32_t c) {
  return c == '\t' || c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without white space and line breaks at either end; ill-formed bytes stay.
std::string_view trimmed(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8::sequenceLength(text);
    // A length of 0 marks bytes that do not decode, which end the trimming.
    if (length == 0) break;
    const char32_t c = utf8::decode(text, length);
    if (!isSpace(c) && !isNewline(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last character. For a no-break space,
    // the bytes C2 A0, it moves from A0 to C2, and the length of 2 must match the two bytes found;
    // a mismatch means ill-formed text, which stays.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t length = utf8::sequenceLength(last);
    if (length != last.size()) break;
    const char32_t c = utf8::decode(last, length);
    if (!isSpace(c) && !isNewline(c)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

// Spaces and tabs only, as the addresses of a link are trimmed.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool asciiStartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) == prefix;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHexOfLength(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), isHexDigit);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A port: decimal digits only, 0...65535.
std::optional<std::uint16_t> portFrom(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps the value at or below 65535 before the next multiplication,
    // so a digit string of any length cannot overflow 32 bits. Leading zeros are accepted: "0080"
    // gives 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The characters RFC 3986 allows in a URI outside an IP literal: unreserved, sub-delimiters,
// ":", "@", "/", "?", "#" and "%" (checked for its two digits separately).
bool isUriCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?#%").find(c) != std::string_view::npos;
}

// Percent-decoding; nothing when the result is not UTF-8 (escapes are known to be well formed).
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      // "%2C" gives 2 * 16 + 12 = 44, a comma.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // The lenient reading differs from the bytes only when they were not valid UTF-8.
  if (utf8::lenientText(out) != out) return std::nullopt;
  return out;
}

// The parts of a link that the reader uses: its host (decoded) and its query (still encoded).
struct LinkParts {
  std::optional<std::string> host;
  std::optional<std::string_view> query;
};

// The link taken apart as RFC 3986 does; nothing for text that is not a URI.
std::optional<LinkParts> linkParts(std::string_view link) {
  // The caller must have matched the prefix already; it is cut off here by length alone.
  const std::string_view rest = link.substr(kLinkPrefix.size());
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = rest.substr(authorityEnd);

  // Every character must be one a URI may hold, and every "%" must start an escape.
  auto wellFormed = [](std::string_view part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (!isUriCharacter(part[i])) return false;
      // The length test comes first, so an escape cut off at the end, such as "%4", is refused
      // without reading past the text.
      if (part[i] == '%' &&
          (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2]))) {
        return false;
      }
    }
    return true;
  };

  // User information before the last "@" is checked for form and then dropped.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!wellFormed(authority.substr(0, at))) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view hostText;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host text, so a bracketed host never equals the "pair" that parse()
    // asks for.
    hostText = authority.substr(0, close + 1);
    const std::string_view inside = authority.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return isHexDigit(c) || c == ':' || c == '.' || c == '%' || isUriCharacter(c);
        })) {
      return std::nullopt;
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) portText = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    hostText = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    if (!wellFormed(hostText)) return std::nullopt;
  }
  // The link's port is only checked for digits and not kept; an empty one passes. The port to
  // connect to comes from the query's "p".
  if (!std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }

  // Path, query and fragment: no brackets, and no second "#".
  if (!wellFormed(tail)) return std::nullopt;
  const std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos && tail.find('#', hash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // The fragment goes before the "?" is looked for, so a "?" behind the "#" starts no query.
  // Without a "#" the whole tail stays.
  const std::string_view beforeFragment = tail.substr(0, hash);

  LinkParts parts;
  // Decoding comes before the comparison in parse(), so "%70air" counts as "pair", while "Pair"
  // does not.
  parts.host = percentDecoded(hostText);
  if (const std::size_t question = beforeFragment.find('?'); question != std::string_view::npos) {
    parts.query = beforeFragment.substr(question + 1);
  }
  return parts;
}

// The fields of a pairing link's query, each key's last item winning.
PairingInput readLink(std::string_view query) {
  PairingInput input;
  std::size_t start = 0;
  // The bound includes the end, so an empty query still gives one empty item, whose key matches
  // nothing. After the last item, start is one past the size and the loop ends.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    start = end + 1;

    // Splitting comes before decoding, so "%26" and "%3D" become part of a value instead of
    // separators. Only the first "=" splits: "n=a=b" gives the name "a=b".
    const std::size_t equals = item.find('=');
    const std::optional<std::string> key = percentDecoded(item.substr(0, equals));
    std::optional<std::string> value;
    if (equals != std::string_view::npos) value = percentDecoded(item.substr(equals + 1));
    if (!key) continue;

    if (*key == "id") {
      // A later item without a usable value clears what an earlier one set, which is how the last
      // item wins here and for the keys below.
      input.hostId = value ? std::optional(asciiLower(*value)) : std::nullopt;
    } else if (*key == "n") {
      input.name = value;
    } else if (*key == "p") {
      input.port = value ? portFrom(*value) : std::nullopt;
    } else if (*key == "a") {
      // A later "a" replaces the whole list instead of adding to it. The value is decoded by now,
      // so "%2C" separates as a plain comma does, and "x,,y" gives x and y.
      input.addresses.clear();
      if (!value) continue;
      std::string_view list = *value;
      while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view piece = trimmedSpacesAndTabs(list.substr(0, comma));
        if (!piece.empty()) input.addresses.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (*key == "c") {
      input.code = value ? std::optional(PairingCode::normalize(*value)) : std::nullopt;
    } else if (*key == "o") {
      input.os = value ? std::optional(asciiLower(*value)) : std::nullopt;
    } else if (*key == "r") {
      input.room = value ? std::optional(asciiLower(*value)) : std::nullopt;
    }
  }
  // These checks wait until all items are read: when the last "id" is bad, an earlier good one
  // does not come back.
  if (input.hostId && !isHexOfLength(*input.hostId, 32)) input.hostId.reset();
  if (input.code && input.code->size() != PairingCode::kLength) input.code.reset();
  if (input.room && !isHexOfLength(*input.room, 64)) input.room.reset();
  return input;
}

// User-perceived characters, as the code's normalisation counts them.
std::size_t characterCount(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator, code points are counted instead, so a letter with a combining mark
  // then counts as two.
  if (U_FAILURE(status) || !characters) {
    return static_cast<std::size_t>(unicode.countChar32());
  }
  characters->setText(unicode);
  std::size_t count = 0;
  // Each step lands on the end of one character: "ab" gives 1, 2 and then DONE, so the count is 2.
  for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) {
    ++count;
  }
  return count;
}

bool isAddressText(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '%';
  });
}

}  // namespace

std::optional<PairingInput> PairingInput::parse(std::string_view text, bool codeTyped) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return std::nullopt;

  if (asciiStartsWithIgnoringCase(t, kLinkPrefix)) {
    if (const auto parts = linkParts(t); parts && parts->host == "pair") {
      PairingInput input = readLink(parts->query.value_or(std::string_view()));
      // An id, name or port alone gives no way to reach or pair with the host.
      if (input.code || input.room || !input.addresses.empty()) return input;
      return std::nullopt;
    }
  }

  // A host name that also reads as a code is taken for the code, unless the code was typed
  // separately.
  if (!codeTyped) {
    std::string code = PairingCode::normalize(t);
    if (code.size() == PairingCode::kLength) {
      std::string withoutHyphens(t);
      std::erase(withoutHyphens, '-');
      // The normalised length is not enough: the text itself, less its hyphens, must hold exactly
      // that many characters, or it is tried as an address.
      if (characterCount(withoutHyphens) == PairingCode::kLength) {
        PairingInput input;
        input.code = std::move(code);
        return input;
      }
    }
  }

  std::string_view host = t;
  std::optional<std::uint16_t> port;
  // "[fe80::1]:7000" gives the host "fe80::1" and port 7000.
  if (t.front() == '[' && t.find(']') != std::string_view::npos) {
    const std::size_t close = t.find(']');
    host = t.substr(1, close - 1);
    const std::string_view after = t.substr(close + 1);
    // A port that is no number leaves the address without one; anything else after the
    // bracket is ignored.
    if (after.size() > 1 && after.front() == ':') port = portFrom(after.substr(1));
  } else if (std::count(t.begin(), t.end(), ':') == 1) {
    // Exactly one colon means "host:port", and a bad port such as 70000 refuses the line. With two
    // or more colons and no brackets, as in "fe80::1", the whole text is the host and no port is
    // read.
    const std::size_t colon = t.find(':');
    host = t.substr(0, colon);
    port = portFrom(t.substr(colon + 1));
    if (!port) return std::nullopt;
  }
  // This also refuses the empty host of ":80".
  if (!isAddressText(host)) return std::nullopt;
  PairingInput input;
  input.addresses.emplace_back(host);
  input.port = port;
  return input;
}

}  // namespace tessaranth
