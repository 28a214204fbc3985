#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// Terminal devices by the number that /proc gives a process's controlling terminal ("tty_nr"):
// the device's name under /dev and the last time it took input. The /sys and /dev roots are
// given so that tests use fixture folders. Reads only, keeps nothing, never throws; any thread.
class TerminalDevices {
 public:
  explicit TerminalDevices(std::filesystem::path sys = "/sys", std::filesystem::path dev = "/dev");

  // "pts/<n>" for a pseudo-terminal (majors 136 to 143), else the DEVNAME that
  // <sys>/dev/char/<major>:<minor>/uevent gives; nothing for 0 or an unknown device.
  std::optional<std::string> name(std::int32_t ttyNr) const;
  // The access time of <dev>/<name> in seconds since 1970. Reading input moves it, so it stands
  // for the terminal's last keystroke; Linux moves it at most every 8 seconds.
  std::optional<double> lastInput(std::int32_t ttyNr) const;

 private:
  std::filesystem::path sys_;
  std::filesystem::path dev_;
};

// The DEVNAME value of a uevent file's text ("MAJOR=4\nMINOR=1\nDEVNAME=tty1\n"); nothing when the
// key is missing or its value empty or not relative to /dev.
std::optional<std::string> devNameFromUevent(std::string_view text);

}  // namespace tessaranth
