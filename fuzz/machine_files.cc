// The files the statistics' machine description reads besides os-release: /proc/cpuinfo for the
// processor's name and /proc/stat for the boot time, as any bytes. Nothing crashes; a name found
// is one non-empty line, a boot time is not negative, and the "mac" section made with the name
// is always writable, whatever its bytes.

#include <string_view>

#include "platform/machine_info.h"
#include "stats/machine_description.h"
#include "support/fuzz_check.h"
#include "wire/json.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);

  if (const auto chip = cpuModelNameIn(contents)) {
    FUZZ_CHECK(!chip->empty());
    FUZZ_CHECK(chip->find('\n') == std::string::npos);
    FUZZ_CHECK(chip->size() <= size);
    MachineDescription description;
    description.chip = *chip;
    description.model = description.os = std::string(contents.substr(0, 64));
    FUZZ_CHECK(jsonText(description.json(), JsonKeys::sorted) != "{}");
  }

  if (const auto boot = bootTimeIn(contents)) FUZZ_CHECK(*boot >= 0);
  return 0;
}
