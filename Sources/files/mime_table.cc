/*
 * Maps lower-cased file extensions to MIME types. The text of the system table and the built-in
 * lines are joined and parsed in one pass into a map, which is then shared by the whole process;
 * `mimeFor` looks up a path's extension there and falls back to a generic type.
 */
#include "files/mime_table.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tessaranth {

namespace {

constexpr const char* kSystemTable = "/etc/mime.types";
// The system table is a few hundred kilobytes; anything far larger is not one.
constexpr std::size_t kMaxTableBytes = 4 << 20;

// What a system without a table still recognises: the kinds a phone sends most.
constexpr std::string_view kBuiltIn =
    "image/jpeg jpg jpeg jpe\n"
    "image/png png\n"
    "image/gif gif\n"
    "image/webp webp\n"
    "image/heic heic\n"
    "image/heif heif\n"
    "image/tiff tif tiff\n"
    "image/bmp bmp\n"
    "image/svg+xml svg\n"
    "video/mp4 mp4 m4v\n"
    "video/quicktime mov\n"
    "video/webm webm\n"
    "video/x-matroska mkv\n"
    "video/3gpp 3gp\n"
    "audio/mpeg mp3\n"
    "audio/mp4 m4a\n"
    "audio/aac aac\n"
    "audio/ogg ogg oga opus\n"
    "audio/flac flac\n"
    "audio/x-wav wav\n"
    "application/pdf pdf\n"
    "application/zip zip\n"
    "text/plain txt\n";

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is `unsigned char` because `tolower` is undefined for negative values, which a
  // plain `char` above 0x7F may have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

MimeTable load() {
  std::ifstream file(kSystemTable, std::ios::binary);
  std::string text;
  if (file) {
    // Reads at most 4 MiB, then shrinks to what arrived. Without a readable file the text stays
    // empty and only the built-in lines count.
    text.resize(kMaxTableBytes);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
  }
  // The built-in lines come last, so the system's table wins wherever it has the extension.
  text += '\n';
  // The line break added before this keeps the first built-in line separate when the system table
  // does not end in one.
  text += kBuiltIn;
  return MimeTable::parse(text);
}

}  // namespace

const MimeTable& MimeTable::system() {
  static const MimeTable table = load();
  return table;
}

MimeTable MimeTable::parse(std::string_view text) {
  MimeTable table;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    std::istringstream words{std::string(line)};
    std::string type;
    if (!(words >> type)) continue;
    const auto slash = type.find('/');
    // Skips "/png", "png" and "image/": both sides of the slash must be present.
    if (slash == 0 || slash == std::string::npos || slash + 1 == type.size()) continue;
    type = lower(type);
    // `emplace` leaves an existing entry alone, which is what makes the first line naming an
    // extension win.
    std::string extension;
    while (words >> extension) table.types_.emplace(lower(extension), type);
  }
  return table;
}

std::optional<std::string> MimeTable::lookup(std::string_view extension) const {
  auto found = types_.find(lower(extension));
  if (found == types_.end()) return std::nullopt;
  return found->second;
}

std::string mimeFor(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // `extension` includes the full stop: "a.JPG" gives ".JPG", looked up as "jpg". A name without
  // an extension gives nothing and "a." only the full stop, so both get the generic type.
  if (extension.size() > 1) {
    if (auto type = MimeTable::system().lookup(extension.substr(1))) return *type;
  }
  return "application/octet-stream";
}

}  // namespace tessaranth
