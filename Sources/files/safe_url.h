#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// A URI split into its RFC 3986 components. Produced only by parse(), so every field holds
// nothing but the characters the grammar allows there (percent escapes are kept, not decoded).
struct Url {
  std::string text;  // the whole URI as parsed
  std::string scheme;
  bool hasAuthority = false;
  std::string userinfo;
  std::string host;  // an IP literal keeps its brackets
  std::string port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // A strict parser of RFC 3986's URI production (our own; no platform parser is consulted):
  // ASCII only, every character checked against its component's set, IPv6 literals validated.
  // Nothing for anything else, relative references included.
  static std::optional<Url> parse(std::string_view text);
};

// Decides whether a link a peer asks us to open may be opened: only plain web links with a host.
namespace SafeURL {

inline constexpr std::size_t kMaxBytes = 8192;

// Trims white space and line breaks; refuses an empty text, more than 8192 bytes, any scalar at
// or below U+0020 or U+007F, anything Url::parse refuses, a scheme other than http or https (in
// any case) and an empty host.
std::optional<Url> openable(std::string_view text);

}  // namespace SafeURL

}  // namespace tessaranth
