#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/json.h"

namespace tessaranth {

// One release of the phone app as its changelog tells it, for the release notes the main window
// shows. A value type.
struct ChangelogEntry {
  std::string version;
  std::int64_t build = 0;
  std::string date;
  std::string title;
  std::vector<std::string> notice;
  std::vector<std::string> added;  // the changelog's "new"
  std::vector<std::string> improved;
  std::vector<std::string> fixed;

  bool operator==(const ChangelogEntry&) const = default;

  // Nothing unless the object has a string "version" and an integer "build"; the other fields
  // default to empty, and list items that are not strings are left out.
  static std::optional<ChangelogEntry> from(const JsonValue& object);
  // The entries of a JSON array, in its order, without the ones that give nothing.
  static std::vector<ChangelogEntry> list(const JsonValue& array);
};

}  // namespace tessaranth
