// A control text from the relay: any text reads as one of the known messages or as nothing;
// device ids and channels that come out are in the form the host expects.

#include <string>

#include "support/fuzz_check.h"
#include "wire/relay_client.h"

using namespace tessaranth;

namespace {

bool isHex32(const std::string& text, bool upperToo) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool digit =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upperToo && c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const RelayClient::ControlText control = RelayClient::readControlText(text);
  using Kind = RelayClient::ControlText::Kind;
  if (control.refused) FUZZ_CHECK(control.kind == Kind::none);
  switch (control.kind) {
    case Kind::standby:
      for (const auto& id : control.standby) FUZZ_CHECK(RelayClient::isDeviceId(id));
      break;
    case Kind::woke:
    case Kind::open:
      FUZZ_CHECK(isHex32(control.id, true));
      break;
    case Kind::none:
      break;
  }
  // Reading is a pure function of the text.
  FUZZ_CHECK(RelayClient::readControlText(text) == control);
  return 0;
}
