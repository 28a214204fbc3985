// A desktop entry (or any key file, such as an icon theme's index.theme) as the desktop-entry
// reader takes it, and its Exec as a command: any bytes give an entry or none without harm; the
// arguments of a command hold no field code and no NUL, and each argument written back in the
// quoted form reads back as itself. The same key file as an icon theme's index: every folder it
// gives stays inside the theme and has a usable size, every inherited theme is a plain name.

#include "platform/desktop_entry.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/icon_theme_index.h"
#include "platform/key_file.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

namespace {

// Fields without a "%", so that any "%" in an argument can only come from a written "%%".
const DesktopEntry::Fields kFields{"icon-name", "App Name", "/usr/share/applications/a.desktop"};

// An argument in the quoted form of an Exec value.
std::string quoted(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

void checkThemeIndex(const KeyFile& keys) {
  const auto index = IconThemeIndex::from(keys);
  FUZZ_CHECK(index.has_value() == keys.hasGroup(IconThemeIndex::kGroup));
  if (!index) return;
  for (const auto& parent : index->inherits) FUZZ_CHECK(IconThemeIndex::isPlainName(parent));
  for (const auto& directory : index->directories) {
    const std::string& name = directory.name;
    FUZZ_CHECK(!name.empty() && name.front() != '/');
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    FUZZ_CHECK(("/" + name + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(directory.size >= 1 && directory.size <= IconThemeIndex::kMaxSize);
    FUZZ_CHECK(directory.scale >= 1 && directory.scale <= IconThemeIndex::kMaxSize);
    FUZZ_CHECK(directory.threshold >= 0);
  }
}

void checkCommand(const std::string& exec) {
  const auto arguments = DesktopEntry::splitExec(exec, kFields);
  if (!arguments) return;
  const bool literalPercent = exec.find("%%") != std::string::npos;
  std::string written;
  for (const auto& argument : *arguments) {
    FUZZ_CHECK(argument.find('\0') == std::string::npos);
    if (!literalPercent) FUZZ_CHECK(argument.find('%') == std::string::npos);
    if (!written.empty()) written += ' ';
    written += quoted(argument);
  }
  FUZZ_CHECK(DesktopEntry::splitExec(written, kFields) == arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The first line doubles as a messages locale.
  const auto locales = KeyFile::localeVariants(text.substr(0, text.find('\n')));
  FUZZ_CHECK(locales.size() <= 4);

  const auto keys = KeyFile::parse(text);
  for (const auto& group : keys.groups()) FUZZ_CHECK(keys.hasGroup(group));
  checkThemeIndex(keys);
  const auto entry = DesktopEntry::from(keys, locales);
  FUZZ_CHECK(entry.has_value() == keys.hasGroup(DesktopEntry::kGroup));
  if (entry) {
    if (entry->exec) checkCommand(*entry->exec);
    // The entry's own fields may hold anything; the command still holds no NUL.
    if (auto arguments = entry->arguments()) {
      for (const auto& argument : *arguments) {
        FUZZ_CHECK(argument.find('\0') == std::string::npos);
      }
    }
  }

  // The whole input as an Exec value.
  checkCommand(text);
  return 0;
}
