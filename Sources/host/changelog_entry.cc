/*
 * Turns parsed changelog JSON into ChangelogEntry values, strict about the version and build and
 * lenient about the rest. The list form passes each array item through the single-entry form,
 * which reads the optional fields with the two local helpers, so a malformed release costs only
 * itself.
 */
#include "host/changelog_entry.h"

#include <cstdint>

namespace tessaranth {
namespace {

// A value of the wrong type reads like a missing key: a "date" of 5 gives an empty string.
std::string text(const JsonValue& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::string> texts(const JsonValue& object, const char* key) {
  std::vector<std::string> result;
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return result;
  for (const auto& item : *found) {
    // The rest keep their order: ["a", 3, "b"] gives "a", "b".
    if (item.is_string()) result.push_back(item.get<std::string>());
  }
  return result;
}

}  // namespace

std::optional<ChangelogEntry> ChangelogEntry::from(const JsonValue& object) {
  if (!object.is_object()) return std::nullopt;
  auto version = object.find("version");
  auto build = object.find("build");
  if (version == object.end() || !version->is_string()) return std::nullopt;
  if (build == object.end() || !build->is_number_integer()) return std::nullopt;
  // A build beyond the signed 64-bit range is no build.
  if (build->is_number_unsigned() &&
      build->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    // 9223372036854775808, one past INT64_MAX, would turn negative in the signed read below.
    return std::nullopt;
  }
  ChangelogEntry entry;
  entry.version = version->get<std::string>();
  entry.build = build->get<std::int64_t>();
  entry.date = text(object, "date");
  entry.title = text(object, "title");
  entry.notice = texts(object, "notice");
  // `new` is a C++ keyword, so member and key differ.
  entry.added = texts(object, "new");
  entry.improved = texts(object, "improved");
  entry.fixed = texts(object, "fixed");
  return entry;
}

std::vector<ChangelogEntry> ChangelogEntry::list(const JsonValue& array) {
  std::vector<ChangelogEntry> result;
  if (!array.is_array()) return result;
  for (const auto& item : array) {
    if (auto entry = from(item)) result.push_back(std::move(*entry));
  }
  return result;
}

}  // namespace tessaranth
