#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "wire/json.h"

namespace tessaranth {

// What the "mac" section says of this computer that cannot change while the program runs: the
// firmware's model name, the processor, the system's name and the kernel release. Read from
// files, each under its own root so that tests use fixture folders; the process reads it once
// (current()). A value object; any thread.
struct MachineDescription {
  std::string model = "computer";        // the DMI product name, else "computer"
  std::optional<std::string> modelName;  // the DMI product name; none when blank
  std::string chip = "Unknown";          // the first "model name" of cpuinfo
  std::string os = "Linux";              // os-release's PRETTY_NAME
  std::optional<std::string> build;      // the kernel release

  struct Roots {
    std::filesystem::path dmi = "/sys/class/dmi/id";
    std::filesystem::path proc = "/proc";
    std::filesystem::path system = "/";  // holds etc/os-release and usr/lib/os-release
  };
  // The description under `roots` (this computer's folders by default), the kernel release from
  // uname.
  static MachineDescription read(const Roots& roots);
  static MachineDescription read() { return read(Roots()); }
  // This computer's, read on first use and kept for the life of the process.
  static const MachineDescription& current();

  // {"model", "modelName", "chip", "os", "build"}, the optional ones only when known; every text
  // through printable(), since any of them may hold bytes that are not UTF-8.
  JsonValue json() const;

  bool operator==(const MachineDescription&) const = default;
};

}  // namespace tessaranth
