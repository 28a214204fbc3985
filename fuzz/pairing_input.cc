// One line a user typed or pasted to pair, or a link the system handed over (the first byte
// says whether a code was typed in the code field): whatever it holds, what the reader keeps is
// well formed, reads back the same from a link written of it, and its relay room makes a relay
// address. The relay address check also takes the line itself as a room and as a base.

#include "viewer/pairing_input.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "host/pairing_link.h"
#include "support/fuzz_check.h"
#include "viewer/viewer_msg.h"
#include "wire/pairing_code.h"

using namespace tessaranth;

namespace {

bool isLowerHex(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The link a host would write for this input.
std::string linkOf(const PairingInput& input) {
  std::string link = "tessaranth://pair?v=1";
  auto item = [&](const char* key, const std::string& value) {
    link += std::string("&") + key + "=" + PairingLink::encodeQueryValue(value);
  };
  if (input.hostId) item("id", *input.hostId);
  if (input.name) item("n", *input.name);
  if (input.port) item("p", std::to_string(*input.port));
  std::string addresses;
  for (const auto& address : input.addresses) addresses += (addresses.empty() ? "" : ",") + address;
  if (!input.addresses.empty()) item("a", addresses);
  if (input.code) item("c", *input.code);
  if (input.os) item("o", *input.os);
  if (input.room) item("r", *input.room);
  return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool codeTyped = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::optional<std::string> base = "wss://relay.example.com:8443/edge";

  relayUrl(text, base);
  relayUrl(std::string(64, 'a'), text);

  const auto input = PairingInput::parse(text, codeTyped);
  if (!input) return 0;
  FUZZ_CHECK(input->code || input->room || !input->addresses.empty());
  if (input->hostId) FUZZ_CHECK(isLowerHex(*input->hostId, 32));
  if (input->room) {
    FUZZ_CHECK(isLowerHex(*input->room, 64));
    FUZZ_CHECK(relayUrl(*input->room, base) == *base + "/v1/phone/" + *input->room);
  }
  if (input->code) {
    FUZZ_CHECK(input->code->size() == PairingCode::kLength);
    FUZZ_CHECK(PairingCode::normalize(*input->code) == *input->code);
  }
  for (const auto& address : input->addresses) {
    FUZZ_CHECK(!address.empty());
    FUZZ_CHECK(address.front() != ' ' && address.front() != '\t');
    FUZZ_CHECK(address.back() != ' ' && address.back() != '\t');
    FUZZ_CHECK(address.find(',') == std::string::npos);
  }

  const auto again = PairingInput::parse(linkOf(*input), false);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *input);
  return 0;
}
