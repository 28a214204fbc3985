/*
 * Turns a stored hot-key dictionary into the keys for one feature, or into the finding that it is
 * switched off. from() admits raw ids, and setting() departs from the default keys only when the
 * stored entry holds up as a whole. Absent or malformed data therefore reads the same as a
 * shortcut left at its default.
 */
#include "session/system_shortcut.h"

#include <string>

#include "wire/log.h"

namespace tessaranth {

namespace {
constexpr std::uint32_t kControl = 0x40000;
// Shift, Control, Option and Command; the stored mask's other bits (numeric pad, Fn) drop.
constexpr std::int64_t kModifierMask = 0x1E0000;
}  // namespace

std::optional<SystemShortcut> SystemShortcut::from(int raw) {
  switch (raw) {
    case missionControl:
    case appWindows:
    case spaceLeft:
    case spaceRight:
      return SystemShortcut(static_cast<Id>(raw));
    default:
      return std::nullopt;
  }
}

SystemShortcut::Keys SystemShortcut::defaultKeys() const {
  switch (id_) {
    case missionControl:
      return {126, kControl};
    case appWindows:
      return {125, kControl};
    case spaceLeft:
      return {123, kControl};
    case spaceRight:
      return {124, kControl};
  }
  // Reached only when id_ holds a number outside the four, which the public constructor, unlike
  // from(), does not refuse.
  return {126, kControl};
}

SystemShortcut::Setting SystemShortcut::setting(const std::optional<JsonValue>& hotKeys) const {
  const Keys fallback = defaultKeys();
  if (!hotKeys || !hotKeys->is_object()) return fallback;
  auto entry = hotKeys->find(std::to_string(static_cast<int>(id_)));
  if (entry == hotKeys->end() || !entry->is_object()) return fallback;
  auto enabled = entry->find("enabled");
  // Looked at before "value", so an entry switched off gives Off even when its parameters are
  // missing.
  if (enabled != entry->end()) {
    // A stored number counts as a Boolean, as the property-list store writes one.
    if (enabled->is_boolean() && !enabled->get<bool>()) return Off{};
    if (enabled->is_number() && enabled->get<double>() == 0) return Off{};
  }
  auto value = entry->find("value");
  if (value == entry->end() || !value->is_object()) return fallback;
  auto parameters = value->find("parameters");
  if (parameters == value->end() || !parameters->is_array() || parameters->size() != 3) {
    return fallback;
  }
  // The character is checked too, although it is not used: one element that is no integer spoils
  // the entry.
  for (const auto& element : *parameters) {
    if (!element.is_number_integer()) return fallback;
  }
  // Read as signed 64-bit; an unsigned value above that range is malformed too.
  auto wide = [](const JsonValue& v) -> std::optional<std::int64_t> {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return v.get<std::int64_t>();
  };
  auto code = wide((*parameters)[1]);
  auto mask = wide((*parameters)[2]);
  if (!code || !mask || *code < 0 || *code > 65534 || *mask < 0) return fallback;
  // A mask of 0x840000 becomes 0x40000, which is kControl. The casts lose nothing after the range
  // test and the masking.
  return Keys{static_cast<std::uint16_t>(*code), static_cast<std::uint32_t>(*mask & kModifierMask)};
}

bool SystemShortcut::openWithoutShortcut() const {
  Log::info("input: opening the overview without its shortcut is not available on this system");
  return false;
}

}  // namespace tessaranth
