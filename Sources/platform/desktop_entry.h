#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_file.h"

namespace tessaranth {

// What this program reads of a freedesktop desktop entry (the [Desktop Entry] group of a
// ".desktop" file): an application's identity, visibility and command. On Linux it stands where a
// Mac reads an app bundle's information list. Strings keep their bytes; `Exec` becomes an argument
// vector by the desktop-entry quoting rules and field codes, and is handed to the system as it
// is, never to a shell. A plain value; reading blocks on the disk briefly, any thread.
struct DesktopEntry {
  // The values that the field codes %i, %c and %k stand for.
  struct Fields {
    std::string icon;
    std::string name;
    std::string location;
  };

  // The file the entry was read from; empty when it was parsed from text.
  std::filesystem::path file;
  // The file's modification time, whole seconds (0 when parsed from text).
  std::int64_t modified = 0;

  std::string type;
  // The localized Name; empty when the entry has none.
  std::string name;
  bool noDisplay = false;
  bool hidden = false;
  bool terminal = false;
  std::vector<std::string> onlyShowIn;
  std::vector<std::string> notShowIn;
  std::optional<std::string> tryExec;
  std::optional<std::string> exec;  // escapes undone, quoting kept
  std::optional<std::string> path;
  std::optional<std::string> icon;
  std::optional<std::string> startupWMClass;

  // Desktop entries are small; anything larger is not read.
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;
  static constexpr std::string_view kGroup = "Desktop Entry";

  // Nothing when the file has no [Desktop Entry] group. `locales` come from
  // KeyFile::localeVariants.
  static std::optional<DesktopEntry> from(const KeyFile& keys,
                                          const std::vector<std::string>& locales);
  static std::optional<DesktopEntry> parse(std::string_view text,
                                           const std::vector<std::string>& locales);
  // Nothing as well when the file cannot be read as a RegularFile of at most kMaxFileSize.
  static std::optional<DesktopEntry> read(const std::filesystem::path& file,
                                          const std::vector<std::string>& locales);

  // Exec as arguments, with this entry's icon, name and file for the field codes; nothing when it
  // has no Exec or the command is invalid. The list may be empty (an Exec of blanks).
  std::optional<std::vector<std::string>> arguments() const;

  // An Exec value (escapes already undone) as arguments. Outside double quotes blanks separate
  // arguments and a backslash takes the next character as it is; inside them a backslash escapes
  // only " ` $ and itself. Quoting is undone before field codes are read, so an escaped "%" still
  // starts one. Field codes: %f %F %u %U and the deprecated %d %D %n %N %v %m are
  // dropped (an argument made of nothing else goes with them); %i stands for "--icon" and the icon
  // as two arguments when alone (nothing without an icon) and for the icon inside a longer one;
  // %c for the name, %k for the location, %% for "%". Nothing (an invalid command) for an unknown
  // field code, an unclosed quote, a trailing backslash, or a ' ` or $ that is not escaped (they
  // ask for a shell, which never runs here).
  static std::optional<std::vector<std::string>> splitExec(std::string_view exec,
                                                           const Fields& fields);
};

}  // namespace tessaranth
