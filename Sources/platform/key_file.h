#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// A freedesktop key file, the format of desktop entries and icon themes' index.theme: groups
// ("[Desktop Entry]") of "Key=Value" lines, comments and blank lines. Reading is lenient, as the
// desktop environments are: a line that is neither is skipped, lines before the first group are
// ignored, a group named twice is one group and a key named twice takes its last value. Values
// keep their bytes; only the format's escapes are undone. A plain value, no thread of its own.
class KeyFile {
 public:
  static KeyFile parse(std::string_view text);

  // The group names in the order they first appear.
  const std::vector<std::string>& groups() const { return order_; }
  bool hasGroup(std::string_view group) const;

  // The value as written (after the "=" and the spaces around it), escapes not undone.
  std::optional<std::string> raw(std::string_view group, std::string_view key) const;
  // A string value: the escapes \s \n \t \r \\ undone (any other backslash is kept).
  std::optional<std::string> string(std::string_view group, std::string_view key) const;
  // A localized string: the first of "key[variant]" for the variants in order (from
  // localeVariants), else the plain key.
  std::optional<std::string> localeString(std::string_view group, std::string_view key,
                                          const std::vector<std::string>& variants) const;
  // A list: elements separated by ";" ("\;" is a semicolon inside an element), a final ";"
  // optional; each element's escapes undone.
  std::optional<std::vector<std::string>> strings(std::string_view group,
                                                  std::string_view key) const;
  // "true" or "false"; anything else gives nothing.
  std::optional<bool> boolean(std::string_view group, std::string_view key) const;

  // The string escapes undone in `value`.
  static std::string unescape(std::string_view value);

  // The keys to try for a messages locale of the form lang_COUNTRY.ENCODING@MODIFIER, in the
  // freedesktop desktop-entry order: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER,
  // lang (those the locale has); the encoding is ignored. "C" and "POSIX" (with any
  // encoding) and "" give none.
  static std::vector<std::string> localeVariants(std::string_view locale);
  // The messages locale of the environment: LC_ALL, else LC_MESSAGES, else LANG (the first that
  // is set and not empty); the pure rule takes the three values (nullptr when unset).
  static std::string messagesLocale();
  static std::string messagesLocaleFrom(const char* lcAll, const char* lcMessages,
                                        const char* lang);

 private:
  using Group = std::map<std::string, std::string, std::less<>>;
  const Group* group(std::string_view name) const;

  std::map<std::string, Group, std::less<>> groups_;
  std::vector<std::string> order_;
};

}  // namespace tessaranth
