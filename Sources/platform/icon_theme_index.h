#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_file.h"

namespace tessaranth {

// What the icon lookup reads of an icon theme's index.theme (the freedesktop icon theme rules):
// the themes it inherits from and its icon folders with their sizes. The file comes from any
// theme a user or a package installed, so names that could lead out of the theme's folder are
// dropped with their folder, and numbers outside sane bounds count as unset. A plain value; any
// thread.
struct IconThemeIndex {
  struct Directory {
    enum class Type { fixed, scalable, threshold };
    // Relative to the theme's folder, such as "48x48/apps"; never absolute, never with "..".
    std::string name;
    int size = 0;
    int scale = 1;
    Type type = Type::threshold;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    bool operator==(const Directory&) const = default;
  };

  // Theme names as written, without blanks around them; unusable ones (empty, with "/", a dot
  // name) are left out.
  std::vector<std::string> inherits;
  // In the order of "Directories"; a folder without a valid Size, or with an unsafe name, is left
  // out.
  std::vector<Directory> directories;

  static constexpr std::string_view kGroup = "Icon Theme";
  // Sizes and scales above this are not icons anyone draws.
  static constexpr int kMaxSize = 65536;

  // Nothing without an [Icon Theme] group.
  static std::optional<IconThemeIndex> from(const KeyFile& keys);
  static std::optional<IconThemeIndex> parse(std::string_view text);

  // A theme or icon name that stays inside its folder: not empty, no "/", no NUL, not beginning
  // with ".".
  static bool isPlainName(std::string_view name);

  bool operator==(const IconThemeIndex&) const = default;
};

}  // namespace tessaranth
