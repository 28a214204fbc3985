#include "host/host_identity.h"

#include <charconv>
#include <cstdlib>

#include "platform/machine_info.h"
#include "wire/printable.h"

#ifndef TESSARANTH_VERSION
#define TESSARANTH_VERSION ""
#endif
#ifndef TESSARANTH_BUILD
#define TESSARANTH_BUILD ""
#endif

namespace tessaranth {

HostIdentity HostIdentity::current() {
  return {currentHostName(), versionFrom(TESSARANTH_VERSION), buildFrom(TESSARANTH_BUILD)};
}

std::string HostIdentity::currentHostName() {
  NameSources sources;
  sources.variable = std::getenv("TESSARANTH_NAME");
  if (!sources.variable) {
    sources.prettyName = prettyHostName();
    if (!sources.prettyName) sources.kernelName = systemHostName();
  }
  return hostNameFrom(sources);
}

std::string HostIdentity::hostNameFrom(const NameSources& sources) {
  // Cleaned once, here: a hand-edited Latin-1 machine-info or a variable with stray bytes would
  // otherwise empty every JSON the name goes into (HOST_INFO, PAIRED) and reach log lines raw.
  if (sources.variable) return printable(sources.variable);
  if (sources.prettyName && !sources.prettyName->empty()) return printable(*sources.prettyName);
  if (sources.kernelName && !sources.kernelName->empty()) return printable(*sources.kernelName);
  return "computer";
}

std::string HostIdentity::versionFrom(std::string_view value) {
  if (value.empty()) return "1.0";
  return std::string(value);
}

std::int64_t HostIdentity::buildFrom(std::optional<std::string_view> value) {
  if (!value || value->empty()) return 1;
  std::string_view text = *value;
  const bool sign = text.front() == '+' || text.front() == '-';
  const std::string_view digits = text.substr(sign ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 1;
  // from_chars takes a minus sign but not a plus sign.
  if (text.front() == '+') text = digits;
  std::int64_t build = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
  if (error != std::errc() || end != text.data() + text.size()) return 1;
  return build;
}

}  // namespace tessaranth
