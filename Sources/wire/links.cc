/*
 * Checks the addresses given at build time and builds page addresses from them. siteFrom either
 * returns its input unchanged or refuses it, and pageFrom then inserts a page's path without
 * checking again. The accessors without arguments each keep their result in a function-local
 * static, so the work is done on the first call and an absent result is remembered as well.
 * Without a valid site, the pages derived from it are absent too, while the store page depends on
 * its own identifier alone.
 */
#include "wire/links.h"

#include <cctype>

// Both come from the build (cmake/Tessaranth.cmake); a build without them has no links.
#ifndef TESSARANTH_SITE
#define TESSARANTH_SITE ""
#endif
#ifndef TESSARANTH_PLAY_STORE_ID
#define TESSARANTH_PLAY_STORE_ID ""
#endif

namespace tessaranth::Links {

namespace {

constexpr std::string_view kScheme = "https://";

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Accepts a host or a bracketed literal, each with an optional port. User information is refused,
// since '@' is not among the characters allowed in either form.
bool isValidAuthority(std::string_view authority) {
  if (authority.empty()) return false;
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 literal.
    const std::size_t close = authority.find(']');
    // Refuses a bracket that is never closed, and "[]", where the closing bracket stands at index
    // 1.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
    // The literal has been checked above; the host rules further down are skipped for it.
    host = {};
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so in "a:1:2" the port becomes "1:2" and fails the digit check
    // below.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (authority.front() != '[') {
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    for (char c : host) {
      if (!isHostChar(c)) return false;
    }
  }
  // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
  // check. Without a port the loop does not run and 0 passes.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// Characters a URL may carry literally in its path, query and fragment.
bool isUrlChar(char c) {
  // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall under
  // the first test, otherwise under the second.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too. A
    // '/' (0x2F) becomes "%2F".
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> siteFrom(std::string_view value) {
  if (!value.starts_with(kScheme)) return std::nullopt;
  const std::string_view afterScheme = value.substr(kScheme.size());
  // With no path, query or fragment this is npos, and the authority is then all that follows the
  // scheme.
  const std::size_t authorityEnd = afterScheme.find_first_of("/?#");
  const std::string_view authority = afterScheme.substr(0, authorityEnd);
  if (!isValidAuthority(authority)) return std::nullopt;
  if (authorityEnd != std::string_view::npos) {
    for (char c : afterScheme.substr(authorityEnd)) {
      if (!isUrlChar(c)) return std::nullopt;
    }
  }
  return std::string(value);
}

// Traced with site "h/p?q" and component "mac/": the tail starts at index 3, "h/p" gains a slash
// and the component, and the result is "h/p/mac/?q".
std::string pageFrom(std::string_view site, std::string_view component) {
  const std::size_t schemeEnd = site.find("://");
  const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const std::size_t tailStart = site.find_first_of("?#", authorityStart);
  std::string page(site.substr(0, tailStart));
  if (page.empty() || page.back() != '/') page += '/';
  page += component;
  if (tailStart != std::string_view::npos) page += site.substr(tailStart);
  return page;
}

std::optional<std::string> playStoreFrom(std::string_view packageId) {
  if (packageId.empty()) return std::nullopt;
  return "https://play.google.com/store/apps/details?id=" + percentEncoded(packageId);
}

std::optional<std::string> site() {
  static const std::optional<std::string> value = siteFrom(TESSARANTH_SITE);
  return value;
}

namespace {

std::optional<std::string> pageOfSite(std::string_view component) {
  const std::optional<std::string> base = site();
  if (!base) return std::nullopt;
  return pageFrom(*base, component);
}

}  // namespace

std::optional<std::string> mac() {
  static const std::optional<std::string> value = pageOfSite("mac/");
  return value;
}

std::optional<std::string> privacy() {
  static const std::optional<std::string> value = pageOfSite("privacy/");
  return value;
}

std::optional<std::string> terms() {
  static const std::optional<std::string> value = pageOfSite("terms/");
  return value;
}

std::optional<std::string> playStore() {
  static const std::optional<std::string> value = playStoreFrom(TESSARANTH_PLAY_STORE_ID);
  return value;
}

}  // namespace tessaranth::Links
