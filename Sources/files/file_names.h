#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessaranth {

// Turns any file name a peer offers (or that we are about to offer) into one harmless name of
// bounded length, and finds a free variant of a name in a folder. Pure functions over Unicode
// scalars, callable from any thread.
namespace FileNames {

// Both callers pass this limit.
inline constexpr std::size_t kMaxBytes = 180;

struct Parts {
  std::string stem;
  std::string ext;  // empty when the name has no usable extension; then stem is the whole name
  bool operator==(const Parts&) const = default;
};

// The last path component (after "/" or "\"), without controls, direction and invisible format
// characters, reserved characters as "_", trimmed, without leading full stops or trailing full
// stops and spaces, at most `maxBytes` bytes of UTF-8 with its extension kept; "file" when nothing
// is left. Never empty; ill-formed UTF-8 reads as U+FFFD.
std::string sanitize(std::string_view name, std::size_t maxBytes = kMaxBytes);

// Stem and extension at the last full stop, when the extension has 1 to 16 scalars and no space
// and the full stop is not the first character.
Parts split(std::string_view name);

// `name` when `exists` says it is free, else "stem 2.ext", "stem 3.ext", ... up to 9999, else the
// stem with 8 random upper-case hexadecimal digits (not tested against `exists`).
std::string unique(const std::string& name, const std::function<bool(const std::string&)>& exists);

}  // namespace FileNames

}  // namespace tessaranth
