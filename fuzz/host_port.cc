// TESSARANTH_PORT as the host reads it: any text gives a port, the default unless the text is a
// plain decimal number in range, and a number written back reads as itself.

#include "host/host_port.h"

#include <cstring>
#include <string>

#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint16_t port = HostPort::from(text.c_str());
  FUZZ_CHECK(HostPort::from(std::to_string(port).c_str()) == port);
  const bool plain = !text.empty() && text.size() == std::strlen(text.c_str()) &&
                     text.find_first_not_of("0123456789") == std::string::npos;
  if (!plain) return 0;
  const std::size_t digits = text.find_first_not_of('0');
  if (digits == std::string::npos) {
    FUZZ_CHECK(port == 0);
  } else if (text.size() - digits <= 5 && std::stoul(text.substr(digits)) <= 65535) {
    FUZZ_CHECK(port == std::stoul(text.substr(digits)));
  } else {
    FUZZ_CHECK(port == HostPort::kDefault);
  }
  return 0;
}
