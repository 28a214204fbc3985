// The window size a developer gives in TESSARANTH_SHOW_WINDOW: any bytes give a size or none
// without harm, and a size is always two finite numbers given with an "x".

#include <cmath>
#include <cstdint>
#include <string_view>

#include "app/launch_plan.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = LaunchPlan::windowSize(value)) {
    FUZZ_CHECK(std::isfinite(parsed->width) && std::isfinite(parsed->height));
    FUZZ_CHECK(value.find('x') != std::string_view::npos);
  }
  return 0;
}
