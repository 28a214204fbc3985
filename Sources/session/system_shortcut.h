#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "wire/json.h"

namespace tessaranth {

// The four system features whose shortcuts a user can change: the overview, the front
// application's windows, and one desktop to the left or right. setting(in:) is the rule that
// reads a stored symbolic-hot-key dictionary; this system keeps no such preference store, so
// `current` is always the defaults and the named actions post the Linux desktop's own keys.
// Holds no state; any thread.
class SystemShortcut {
 public:
  // Raw values are the symbolic hot-key ids.
  enum Id : int { missionControl = 32, appWindows = 33, spaceLeft = 79, spaceRight = 81 };

  struct Keys {
    std::uint16_t code = 0;   // a Mac virtual key code
    std::uint32_t flags = 0;  // Mac event flags
    bool operator==(const Keys&) const = default;
  };
  struct Off {
    bool operator==(const Off&) const = default;
  };
  using Setting = std::variant<Keys, Off>;

  // Nothing for any other id.
  static std::optional<SystemShortcut> from(int raw);
  explicit SystemShortcut(Id id) : id_(id) {}

  Id id() const { return id_; }
  Keys defaultKeys() const;
  // The pure rule: the entry for this id in `hotKeys` (id as decimal text → {"enabled",
  // "value": {"parameters": [character, code, mask]}}); missing or malformed parts give the
  // default keys, only an explicit false "enabled" gives Off.
  Setting setting(const std::optional<JsonValue>& hotKeys) const;
  // The user's setting; always the defaults here.
  Setting current() const { return setting(std::nullopt); }
  // Opening the overview without keys is not available on this system: logs so, returns false.
  bool openWithoutShortcut() const;

  bool operator==(const SystemShortcut&) const = default;

 private:
  Id id_;
};

}  // namespace tessaranth
