// An autostart entry as the login item reads it back: any text gives a program or none without
// harm, and an entry this program writes for any path reads back that path.

#include <cstdint>
#include <string>

#include "host/login_item.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto entry = LoginItem::parseEntry(text);
  if (entry.program) FUZZ_CHECK(!entry.program->empty());
  FUZZ_CHECK(LoginItem::parseEntry(text) == entry);

  // The input as a path (a path holds no NUL and starts with "/").
  std::string path = "/" + text.substr(0, text.find('\0'));
  const auto written = LoginItem::parseEntry(LoginItem::entryText(path));
  FUZZ_CHECK(written.program == path);
  FUZZ_CHECK(!written.skipped);
  return 0;
}
