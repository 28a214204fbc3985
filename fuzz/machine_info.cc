// /etc/machine-info as the host name reads it: any bytes. Nothing crashes; a name found is not
// empty, stays on one line and is no longer than the file.

#include "platform/machine_info.h"

#include <string_view>

#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const auto name = prettyHostNameIn(contents);
  if (name) {
    FUZZ_CHECK(!name->empty());
    FUZZ_CHECK(name->find('\n') == std::string::npos);
    FUZZ_CHECK(name->size() <= size);
  }
  return 0;
}
