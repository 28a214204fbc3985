#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// What this host calls itself: the name it advertises and introduces itself with, the program's
// short version and its build number. Fixed for the life of the process, so sessions read them
// from any queue.
struct HostIdentity {
  std::string hostName;
  std::string version;
  std::int64_t build = 1;

  // This process: currentHostName() of its environment and machine, the version and build the
  // program was built with.
  static HostIdentity current();

  // TESSARANTH_NAME when it is set (also when empty); else the pretty host name of
  // /etc/machine-info; else the kernel's host name; else "computer". Made printable() on the
  // way: bytes that are not UTF-8 and control characters become U+FFFD, at most 256 bytes.
  static std::string currentHostName();
  struct NameSources {
    const char* variable = nullptr;         // TESSARANTH_NAME; nullptr when unset
    std::optional<std::string> prettyName;  // machine-info's PRETTY_HOSTNAME
    std::optional<std::string> kernelName;  // gethostname()
  };
  static std::string hostNameFrom(const NameSources& sources);

  // The version text; "1.0" when it is empty.
  static std::string versionFrom(std::string_view value);
  // A decimal integer: an optional sign, then digits only, within 64 bits; 1 for anything else
  // (absent, empty, letters, out of range).
  static std::int64_t buildFrom(std::optional<std::string_view> value);
};

}  // namespace tessaranth
