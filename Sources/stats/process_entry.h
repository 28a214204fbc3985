#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaranth {

// One process of a ProcessTable.
struct ProcessEntry {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::int32_t pgid = 0;
  // The foreground process group of the controlling terminal; meaningful only with a `tty`.
  std::int32_t foregroundGroup = 0;
  // The controlling terminal's device number ("tty_nr"); absent without one.
  std::optional<std::int32_t> tty;
  // The short command name (the kernel's comm, at most 15 bytes), as UTF-8 with ill-formed bytes
  // replaced.
  std::string name;

  bool operator==(const ProcessEntry&) const = default;
};

}  // namespace tessaranth
