// The X settings manager's _XSETTINGS_SETTINGS property, which any client can own and write, as
// the icon lookup reads it: any bytes give settings or nothing without harm; what is read never
// adds up to more than the bytes given; the icon theme named there is used only as a plain name,
// else the lookup keeps to "hicolor".

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/icon_theme.h"
#include "platform/x_settings.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto settings = XSettings::parse(bytes);
  if (!settings) return 0;
  FUZZ_CHECK(size >= 12);
  FUZZ_CHECK(XSettings::parse(bytes) == settings);

  // Every setting takes at least 12 bytes of its own, its name and string value besides.
  std::size_t used = 12;
  for (const auto& [name, value] : settings->values) {
    used += 12 + name.size();
    if (const auto* text = std::get_if<std::string>(&value)) {
      used += text->size();
      FUZZ_CHECK(settings->string(name) == *text);
    } else {
      FUZZ_CHECK(!settings->string(name).has_value());
    }
  }
  FUZZ_CHECK(used <= size);

  if (const auto name = settings->string(XSettings::kIconThemeName)) {
    const IconTheme theme(*name, {});
    FUZZ_CHECK(IconThemeIndex::isPlainName(theme.themeName()));
    FUZZ_CHECK(theme.themeName() == *name || theme.themeName() == IconTheme::kFallbackTheme);
  }
  return 0;
}
