/*
 * Builds the text key that names an app's icon, from an identifier or path plus version texts.
 * of() reads the desktop file for its modification time, asks the folders for its id and hands
 * both to make(), which does the joining. The helpers trim UTF-8 text by whole characters, so a
 * multi-byte space is never cut in half. Nothing is kept between calls.
 */
#include "services/app_icon_key.h"

#include <string_view>
#include <vector>

#include "platform/desktop_entry.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Unicode White_Space, which includes the line breaks.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white-space character at the start of `text`, 0 when there is none.
std::size_t leadingSpace(std::string_view text) {
  // A length of 0 must be ruled out before decode() is called; it counts as no space.
  const std::size_t length = utf8::sequenceLength(text);
  return length != 0 && isWhiteSpace(utf8::decode(text, length)) ? length : 0;
}

// The length of the white-space character at the end of `text`, 0 when there is none.
std::size_t trailingSpace(std::string_view text) {
  // The last character's start is unknown, so tails of 1 to 4 bytes are tried until one is exactly
  // one character. For a final U+00A0 (bytes C2 A0), A0 alone does not match, then C2 A0 does,
  // giving 2.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const auto tail = text.substr(text.size() - length);
    if (utf8::sequenceLength(tail) == length) {
      return isWhiteSpace(utf8::decode(tail, length)) ? length : 0;
    }
  }
  return 0;
}

std::string trimmed(std::string_view text) {
  while (!text.empty()) {
    const auto length = leadingSpace(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const auto length = trailingSpace(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return std::string(text);
}

constexpr std::string_view kSuffix = ".desktop";

}  // namespace

std::string AppIconKey::make(const std::optional<std::string>& bundleId,
                             const std::optional<std::string>& version,
                             const std::optional<std::string>& build, const std::string& path) {
  std::string key = bundleId && !bundleId->empty() ? *bundleId : "path:" + path;
  std::vector<std::string> parts;
  for (const auto* part : {&version, &build}) {
    if (!*part) continue;
    auto text = trimmed(**part);
    if (text.empty()) continue;
    // Version "1.2" with build "1.2" ends the key in "@1.2", with build "7" in "@1.2+7"; a build
    // alone gives "@7".
    if (!parts.empty() && parts.front() == text) continue;
    parts.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    key += i == 0 ? "@" : "+";
    key += parts[i];
  }
  return key;
}

std::string AppIconKey::of(const std::filesystem::path& desktopFile,
                           const ApplicationFolders& folders) {
  const std::string path = desktopFile.string();
  const auto entry = DesktopEntry::read(desktopFile, {});
  if (!entry) return make(std::nullopt, std::nullopt, std::nullopt, path);
  auto id = folders.idOf(desktopFile);
  // For example, /tmp/foo.desktop outside the folders, modified at 1000, becomes "foo@1000".
  if (!id) {
    std::string name = desktopFile.filename().string();
    if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
    id = std::move(name);
  }
  return make(id, std::to_string(entry->modified), std::nullopt, path);
}

}  // namespace tessaranth
