/*
 * Parses key file text into groups of raw values and decodes them only when they are asked for.
 * The parser goes line by line and keeps a pointer to the current group; the typed getters all
 * start from the stored raw text, since a list has to see its escapes before they are undone.
 * Groups live in a sorted map, with a separate vector for the order of first appearance. The
 * locale helpers build the variants that a localized lookup tries in turn.
 */
#include "platform/key_file.h"

#include <cstdlib>

namespace tessaranth {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimStart(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One escape after a backslash; false when `c` is not one of the string escapes.
bool appendEscape(std::string& out, char c) {
  switch (c) {
    case 's':
      out += ' ';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'r':
      out += '\r';
      return true;
    case '\\':
      out += '\\';
      return true;
    default:
      return false;
  }
}

}  // namespace

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile file;
  Group* current = nullptr;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text shrinks by one line each round, and a last line without a newline takes all that is
    // left, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimStart(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto header = trimEnd(line);
      // A broken header ends the previous group without starting one: its keys belong nowhere.
      current = nullptr;
      if (header.size() < 2 || header.back() != ']') continue;
      const auto name = header.substr(1, header.size() - 2);
      if (name.find_first_of("[]") != std::string_view::npos) continue;
      // A repeated header finds the existing group, so its keys are merged and the order list gets
      // no second entry. Map nodes stay where they are when others are inserted, so the pointer
      // taken here remains valid.
      auto [it, added] = file.groups_.try_emplace(std::string(name));
      if (added) file.order_.emplace_back(name);
      current = &it->second;
      continue;
    }
    if (!current) continue;
    // The first "=" splits the line, so a value may hold more of them: "Exec=env A=b" has the key
    // "Exec" and the value "env A=b". Blanks at the end of a value are kept.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trimEnd(line.substr(0, equals));
    if (key.empty()) continue;
    (*current)[std::string(key)] = std::string(trimStart(line.substr(equals + 1)));
  }
  return file;
}

const KeyFile::Group* KeyFile::group(std::string_view name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : &it->second;
}

bool KeyFile::hasGroup(std::string_view name) const { return group(name) != nullptr; }

std::optional<std::string> KeyFile::raw(std::string_view groupName, std::string_view key) const {
  const Group* values = group(groupName);
  if (!values) return std::nullopt;
  auto it = values->find(key);
  if (it == values->end()) return std::nullopt;
  return it->second;
}

std::string KeyFile::unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both characters of a known escape are consumed together, so an escaped backslash followed by
    // "n" gives a backslash and an "n", not a newline. An unknown escape or a lone backslash at
    // the end falls through and is copied as it stands.
    if (value[i] == '\\' && i + 1 < value.size() && appendEscape(out, value[i + 1])) {
      ++i;
      continue;
    }
    out += value[i];
  }
  return out;
}

std::optional<std::string> KeyFile::string(std::string_view groupName, std::string_view key) const {
  auto value = raw(groupName, key);
  if (!value) return std::nullopt;
  return unescape(*value);
}

std::optional<std::string> KeyFile::localeString(std::string_view groupName, std::string_view key,
                                                 const std::vector<std::string>& variants) const {
  for (const auto& variant : variants) {
    std::string localized(key);
    localized += '[';
    localized += variant;
    localized += ']';
    // A variant that is present but empty still wins over the later ones and the plain key.
    if (auto value = string(groupName, localized)) return value;
  }
  return string(groupName, key);
}

std::optional<std::vector<std::string>> KeyFile::strings(std::string_view groupName,
                                                         std::string_view key) const {
  // Starts from the raw text: undoing the escapes first would make an escaped backslash before a
  // ";" look like an escaped semicolon.
  auto value = raw(groupName, key);
  if (!value) return std::nullopt;
  std::vector<std::string> list;
  std::string element;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const char c = (*value)[i];
    if (c == '\\' && i + 1 < value->size()) {
      const char next = (*value)[i + 1];
      if (next == ';') {
        element += ';';
        ++i;
        continue;
      }
      if (appendEscape(element, next)) {
        ++i;
        continue;
      }
    }
    // Empty elements between separators are kept: "a;;b" gives "a", "" and "b".
    if (c == ';') {
      list.push_back(std::move(element));
      element.clear();
      continue;
    }
    element += c;
  }
  // The last ";" is optional, so only a non-empty tail is one more element.
  if (!element.empty()) list.push_back(std::move(element));
  return list;
}

std::optional<bool> KeyFile::boolean(std::string_view groupName, std::string_view key) const {
  auto value = raw(groupName, key);
  if (!value) return std::nullopt;
  // Raw values keep their trailing blanks, so "true " needs this to match.
  const auto word = trimEnd(*value);
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

std::vector<std::string> KeyFile::localeVariants(std::string_view locale) {
  std::string_view modifier;
  // The modifier is cut before the encoding, because it comes after it: in "sr_RS.UTF-8@latin",
  // cutting at the dot first would lose "latin". The variants are then sr_RS@latin, sr_RS,
  // sr@latin and sr.
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const auto dot = locale.find('.'); dot != std::string_view::npos) {
    locale = locale.substr(0, dot);
  }
  std::string_view lang = locale;
  std::string_view country;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    lang = locale.substr(0, underscore);
    country = locale.substr(underscore + 1);
  }
  if (lang.empty() || lang == "C" || lang == "POSIX") return {};
  const std::string langCountry = std::string(lang) + "_" + std::string(country);
  std::vector<std::string> variants;
  if (!country.empty() && !modifier.empty()) {
    variants.push_back(langCountry + "@" + std::string(modifier));
  }
  if (!country.empty()) variants.push_back(langCountry);
  if (!modifier.empty()) variants.push_back(std::string(lang) + "@" + std::string(modifier));
  variants.emplace_back(lang);
  return variants;
}

std::string KeyFile::messagesLocale() {
  return messagesLocaleFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string KeyFile::messagesLocaleFrom(const char* lcAll, const char* lcMessages,
                                        const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    // An unset variable is a null pointer, so that is tested before its first character is read.
    // The returned string is a copy and does not depend on the environment's memory.
    if (value && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace tessaranth
