// The sysfs files the sensors, the power section and the gpu section read, as any bytes: the
// input is split at NUL bytes into the contents of a fixed list of files (a missing part leaves
// its file out) in a scratch tree, which every reader then reads. Nothing crashes; figures stay
// within their ranges and the texts made stay one printable line.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/battery.h"
#include "stats/drm_gpu.h"
#include "stats/sensors.h"
#include "stats/system_power.h"
#include "support/fuzz_check.h"
#include "wire/json.h"

using namespace tessaranth;

namespace {

namespace fs = std::filesystem;

// The order is the input format: the first part becomes the first file, and so on. An input of
// "abc", a NUL and "45000" writes "abc" to hwmon0/name and "45000" to temp1_input, and leaves the
// rest out. Inserting or moving an entry changes what every saved input means from there on.
constexpr const char* kFiles[] = {
    "hwmon/hwmon0/name",
    "hwmon/hwmon0/temp1_input",
    "hwmon/hwmon0/temp1_label",
    "hwmon/hwmon0/temp2_input",
    "hwmon/hwmon0/fan1_input",
    "hwmon/hwmon0/fan1_min",
    "hwmon/hwmon0/fan1_max",
    "thermal/thermal_zone0/type",
    "thermal/thermal_zone0/temp",
    "thermal/thermal_zone0/trip_point_0_type",
    "thermal/thermal_zone0/trip_point_0_temp",
    "power_supply/BAT0/type",
    "power_supply/BAT0/status",
    "power_supply/BAT0/charge_now",
    "power_supply/BAT0/charge_full",
    "power_supply/BAT0/charge_full_design",
    "power_supply/BAT0/current_now",
    "power_supply/BAT0/energy_now",
    "power_supply/BAT0/energy_full",
    "power_supply/BAT0/energy_full_design",
    "power_supply/BAT0/voltage_min_design",
    "power_supply/BAT0/power_now",
    "power_supply/BAT0/capacity",
    "power_supply/BAT0/time_to_empty_now",
    "power_supply/BAT0/temp",
    "power_supply/usb/type",
    "power_supply/usb/online",
    "power_supply/usb/voltage_max",
    "power_supply/usb/current_max",
    "power_supply/usb/model_name",
    "drm/card0/device/gpu_busy_percent",
    "drm/card0/device/mem_info_gtt_used",
    "powercap/rapl/name",
    "powercap/rapl/energy_uj",
    "powercap/rapl/max_energy_range_uj",
};

// The scratch tree, made once for the process and removed at its end.
const fs::path& scratch() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "sysfs-values-XXXXXX").string();
    fs::path made = ::mkdtemp(pattern.data());
    // The exit handler must be a plain function, so its lambda cannot capture the path and reaches
    // it through this static. It is built before the handler is registered, so it is still alive
    // when the handler runs.
    static const fs::path removed = made;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removed, ignored);
    });
    return made;
  }();
  return root;
}

bool oneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto& root = scratch();
  std::error_code ignored;
  // Files left by the previous input would otherwise show through wherever this input has no part,
  // and a failure would not repeat from its input alone.
  fs::remove_all(root / "hwmon", ignored);
  fs::remove_all(root / "thermal", ignored);
  fs::remove_all(root / "power_supply", ignored);
  fs::remove_all(root / "drm", ignored);
  fs::remove_all(root / "powercap", ignored);

  std::size_t start = 0;
  for (const char* file : kFiles) {
    // A start equal to the size still counts as a part, an empty one: "a" followed by a NUL gives
    // one file with "a" and one empty file, and an empty input gives one empty file. Parts beyond
    // the end of the list are ignored.
    if (start > input.size()) break;
    auto end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    const auto path = root / file;
    fs::create_directories(path.parent_path(), ignored);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any reader opens the file.
    std::ofstream(path, std::ios::binary) << input.substr(start, end - start);
    start = end + 1;
  }

  Sensors sensors({root / "hwmon", root / "thermal", root / "power_supply", root / "powercap"});
  // The second pass reads unchanged files through the same object, so whatever it keeps from the
  // first pass is covered too.
  for (int i = 0; i < 2; ++i) {
    const auto reading = sensors.read();
    for (const auto& [name, value] : reading.temps) FUZZ_CHECK(value > 5 && value < 130);
    for (const auto& fan : reading.fans) FUZZ_CHECK(fan.rpm >= 0 && fan.rpm < 20000);
    if (reading.systemWatts) FUZZ_CHECK(*reading.systemWatts > 0 && *reading.systemWatts < 2000);
  }
  // Even a tree without a single usable sensor has to give some text here.
  const auto summary = sensors.summary();
  FUZZ_CHECK(!summary.empty() && oneLine(summary));

  // The power section gets an empty sensor reading, so its result does not depend on what the loop
  // above read.
  SystemPower power({root / "thermal", root / "power_supply"});
  SensorReading none;
  const auto object = power.read(none);
  // These two keys have to be present for every input, while the battery percentage and the
  // minutes left may be missing and are checked only when they are there.
  FUZZ_CHECK(object.contains("thermal") && object["onAC"].is_boolean());
  if (object.contains("battery")) FUZZ_CHECK(object["battery"] >= 0 && object["battery"] <= 100);
  if (object.contains("minutesLeft")) FUZZ_CHECK(object["minutesLeft"] > 0);
  const auto text = jsonText(object);
  FUZZ_CHECK(text != "{}" && oneLine(text));

  if (auto gpu = DrmGpu(root / "drm").read()) {
    FUZZ_CHECK((*gpu)["usage"] >= 0 && (*gpu)["usage"] <= 100);
  }
  if (auto battery = readBattery(root / "power_supply"))
    FUZZ_CHECK(battery->percent >= 0 && battery->percent <= 100);
  return 0;
}
