/*
 * Splits a URI into checked components and, on top of that, decides which links may be opened.
 * openable() decodes the text to find its trimmed byte range, then hands those bytes to
 * Url::parse(), which takes off the scheme, the fragment, the query and the authority in that
 * order and leaves the path. Each piece is checked against its own character set once it is cut,
 * and the first failure drops the whole result. The Url given back keeps the original spelling,
 * letter case included.
 */
#include "files/safe_url.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace tessaranth {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// The view's length stops before the literal's terminator, so a NUL character is not found in the
// set.
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when every character of `text` is in `allowed` or part of a "%" HEXDIG HEXDIG escape.
template <typename Allowed>
bool allOf(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "%41" passes, while "%4" at the end is refused
      // before anything past it is read.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool isQueryChar(char c) { return isPchar(c) || c == '/' || c == '?'; }

bool validPath(std::string_view path) {
  return allOf(path, [](char c) { return isPchar(c) || c == '/'; });
}

bool validIpLiteral(std::string_view inside) {
  if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
    // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    const auto dot = inside.find('.');
    // A dot at index 1 would mean no hex digit after the "v": "v.a" is refused and "v1.a" goes on.
    // Something must also follow the dot.
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
    if (!std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot), isHex))
      return false;
    return std::all_of(inside.begin() + static_cast<std::ptrdiff_t>(dot) + 1, inside.end(),
                       [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
  }
  // inet_pton reads a C string: a NUL inside would end the literal early and let any bytes after
  // it through.
  if (inside.find('\0') != std::string_view::npos) return false;
  std::string address(inside);
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// May leave `url` partly filled when it returns false; parse() then discards it.
bool parseAuthority(std::string_view authority, Url& url) {
  // The first "@" ends the userinfo. In "a@b@c" the rest is "b@c", which the host check refuses
  // because "@" is not in its set.
  const auto at = authority.find('@');
  if (at != std::string_view::npos) {
    url.userinfo = authority.substr(0, at);
    if (!allOf(url.userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
      return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!validIpLiteral(authority.substr(1, close - 1))) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // An unbracketed host cannot contain a colon: "a:b:80" splits into "a:b" and "80", and the
    // host check below refuses "a:b". An IPv6 address therefore needs its brackets.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!allOf(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return false;
  }
  // An empty port passes, as in "host:", and the number's range is not tested.
  if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
  url.host = host;
  url.port = port;
  return true;
}

// The space separator category covers U+0020 and the no-break space, but not tabs, line breaks or
// U+2028 and U+2029, so those are listed by value.
bool isWhiteSpaceOrLineBreak(char32_t c) {
  return c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
         u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  url.text = text;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  url.scheme = text.substr(0, colon);
  if (!std::all_of(url.scheme.begin(), url.scheme.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  std::string_view rest = text.substr(colon + 1);

  // The fragment must come off before the query, since it may itself contain "?": "a:b#c?d" has
  // the fragment "c?d" and no query. Both must be gone before the search for "/", which they may
  // contain too.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!allOf(*url.fragment, isQueryChar)) return std::nullopt;
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    // Set even when nothing follows the "?", so an empty query stays distinct from an absent one.
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
    if (!allOf(*url.query, isQueryChar)) return std::nullopt;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    url.hasAuthority = true;
    if (!parseAuthority(authority, url)) return std::nullopt;
    // The path keeps its leading slash, or is empty when the authority runs to the end.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = rest;
  if (!validPath(url.path)) return std::nullopt;
  return url;
}

namespace SafeURL {

std::optional<Url> openable(std::string_view text) {
  std::vector<char32_t> scalars;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::vector<std::int32_t> starts;
  std::int32_t i = 0;
  while (i < length) {
    starts.push_back(i);
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence counts as one visible character, so it is not trimmed; Url::parse()
    // then refuses its raw bytes as non-ASCII.
    scalars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  starts.push_back(length);

  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && isWhiteSpaceOrLineBreak(scalars[first])) ++first;
  while (last > first && isWhiteSpaceOrLineBreak(scalars[last - 1])) --last;
  if (first == last) return std::nullopt;
  const auto begin = static_cast<std::size_t>(starts[first]);
  const auto end = static_cast<std::size_t>(starts[last]);
  // Measured in bytes after trimming, so surrounding white space does not count towards the limit.
  if (end - begin > kMaxBytes) return std::nullopt;
  for (std::size_t k = first; k < last; ++k) {
    if (scalars[k] <= 0x20 || scalars[k] == 0x7F) return std::nullopt;
  }

  auto url = Url::parse(text.substr(begin, end - begin));
  if (!url) return std::nullopt;
  std::string scheme = url->scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url->hasAuthority || url->host.empty()) return std::nullopt;
  return url;
}

}  // namespace SafeURL

}  // namespace tessaranth
