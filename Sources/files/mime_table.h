#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaranth {

// The MIME type of a file from its name's extension: the system's table (/etc/mime.types, from
// Debian's media-types), then a small built-in table of common types for a system without one.
// Immutable once built, so it may be read from any queue.
class MimeTable {
 public:
  // The process's table, read once on first use.
  static const MimeTable& system();
  // A table in the mime.types format: "type/subtype ext ext ...", "#" comments; the first line
  // that names an extension wins. Lines that are not of that form are skipped.
  static MimeTable parse(std::string_view text);

  // The type for an extension without its full stop, compared in lower case.
  std::optional<std::string> lookup(std::string_view extension) const;

 private:
  std::unordered_map<std::string, std::string> types_;
};

// `mime(for:)`: the type for the path's extension from the system's table, else
// "application/octet-stream".
std::string mimeFor(const std::filesystem::path& path);

}  // namespace tessaranth
