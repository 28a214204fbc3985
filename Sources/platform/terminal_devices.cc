/*
 * Turns a process's tty number into a device name, and that name into an access time.
 * Pseudo-terminal names are computed from the number alone, while other devices are looked up in
 * sysfs and their uevent text parsed. lastInput starts from name, so a number without a name has
 * no time either.
 */
#include "platform/terminal_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace tessaranth {

namespace {

constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;
// A uevent file holds a handful of short lines.
constexpr std::size_t kUeventLimit = 4096;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // Reading a shorter file sets the stream's fail bit, so the byte count from gcount, not the
  // stream state, decides what is kept. Text past the limit is cut off.
  std::string text(kUeventLimit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

}  // namespace

TerminalDevices::TerminalDevices(std::filesystem::path sys, std::filesystem::path dev)
    : sys_(std::move(sys)), dev_(std::move(dev)) {}

std::optional<std::string> TerminalDevices::name(std::int32_t ttyNr) const {
  if (ttyNr == 0) return std::nullopt;
  // The kernel writes the device number in the new 32-bit encoding, which major() and minor()
  // read back (minors above 255 live in the upper bits).
  const auto device = static_cast<dev_t>(static_cast<std::uint32_t>(ttyNr));
  const unsigned majorNumber = major(device);
  const unsigned minorNumber = minor(device);
  if (majorNumber >= kFirstPtyMajor && majorNumber <= kLastPtyMajor) {
    // Each major covers 256 terminals: major 137 with minor 5 gives (137 - 136) * 256 + 5, so
    // "pts/261".
    return "pts/" + std::to_string((majorNumber - kFirstPtyMajor) * 256u + minorNumber);
  }
  const auto uevent =
      readSmallFile(sys_ / "dev" / "char" /
                    (std::to_string(majorNumber) + ":" + std::to_string(minorNumber)) / "uevent");
  if (!uevent) return std::nullopt;
  return devNameFromUevent(*uevent);
}

std::optional<double> TerminalDevices::lastInput(std::int32_t ttyNr) const {
  const auto device = name(ttyNr);
  if (!device) return std::nullopt;
  struct stat status {};
  if (::stat((dev_ / *device).c_str(), &status) != 0) return std::nullopt;
  return static_cast<double>(status.st_atim.tv_sec) +
         static_cast<double>(status.st_atim.tv_nsec) / 1'000'000'000.0;
}

std::optional<std::string> devNameFromUevent(std::string_view text) {
  constexpr std::string_view kKey = "DEVNAME=";
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    if (line.starts_with(kKey)) {
      auto value = line.substr(kKey.size());
      // A name relative to /dev; anything else names no device there.
      if (value.empty() || value.front() == '/' || value.find('\0') != std::string_view::npos) {
        return std::nullopt;
      }
      return std::string(value);
    }
    // The last line may lack a newline. Without this exit, npos + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace tessaranth
