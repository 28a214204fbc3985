// The window properties that other clients write and the X-Resource reply, as the desktop
// layer's decoders take them: any bytes of any type and format give a value or nothing without
// harm; texts read as Latin-1 come out as UTF-8, no text holds a NUL, and nothing reads past the
// value. The input is the format byte, the type atom (four bytes, this machine's order) and the
// value; the whole input also stands for an X-Resource reply.

#include "platform/x_properties.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/fuzz_check.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

// Stand-ins for the atoms the server interns at run time; the seeds use them.
constexpr std::uint32_t kUtf8String = 300;
constexpr std::uint32_t kWmState = 301;

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  if (const auto pid = XProperties::clientPid(whole)) FUZZ_CHECK(*pid > 0);
  if (size < 5) return 0;

  XProperty property;
  property.format = data[0];
  std::memcpy(&property.type, data + 1, sizeof property.type);
  property.value.assign(whole.substr(5));

  const auto items = XProperties::items32(property, property.type);
  FUZZ_CHECK(items.size() == (property.format == 32 ? property.value.size() / 4 : 0));
  FUZZ_CHECK(XProperties::items32(property, 0) == items);

  if (const auto text = XProperties::utf8Text(property, kUtf8String)) {
    FUZZ_CHECK(text->find('\0') == std::string::npos);
    FUZZ_CHECK(property.value.starts_with(*text));
  }
  if (const auto text = XProperties::legacyText(property, kUtf8String)) {
    FUZZ_CHECK(text->find('\0') == std::string::npos);
    FUZZ_CHECK(text->size() <= property.value.size() * 2);
    if (property.type != kUtf8String) FUZZ_CHECK(isUtf8(*text));
  }
  FUZZ_CHECK(isUtf8(XProperties::latin1ToUtf8(property.value)));

  if (const auto wmClass = XProperties::wmClass(property)) {
    FUZZ_CHECK(wmClass->instance.find('\0') == std::string::npos);
    FUZZ_CHECK(wmClass->windowClass.find('\0') == std::string::npos);
    FUZZ_CHECK(wmClass->instance.size() + wmClass->windowClass.size() <= property.value.size());
  }
  if (const auto state = XProperties::wmState(property, kWmState)) {
    FUZZ_CHECK(property.value.size() >= 4);
  }
  if (const auto hints = XProperties::wmHints(property)) {
    FUZZ_CHECK(!hints->windowGroup || property.value.size() >= 36);
    FUZZ_CHECK(!hints->initialState || property.value.size() >= 12);
  }
  return 0;
}
