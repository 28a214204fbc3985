// /etc/machine-info as the host name reads it, and os-release as the statistics' system name
// reads it: any bytes. Nothing crashes; a value found is not empty, stays on one line and is no
// longer than the file.

#include "platform/machine_info.h"

#include <string_view>

#include "support/fuzz_check.h"

using namespace tessaranth;

namespace {

void checkValue(const std::optional<std::string>& value, std::size_t size) {
  if (!value) return;
  FUZZ_CHECK(!value->empty());
  FUZZ_CHECK(value->find('\n') == std::string::npos);
  FUZZ_CHECK(value->size() <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  checkValue(prettyHostNameIn(contents), size);
  checkValue(assignmentIn(contents, "PRETTY_NAME"), size);
  checkValue(assignmentIn(contents, "ID"), size);
  return 0;
}
