#include "support/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system_log.h"
#include "wire/log.h"
#include "wire/utf8.h"

namespace tessaranth::fuzz {

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

bool isLogSafe(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8::sequenceLength(text);
    if (length == 0) {
      // A stray byte is not a control character; printable() would have replaced it anyway.
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = utf8::decode(text, length);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
    text.remove_prefix(length);
  }
  return true;
}

namespace {

void checkLine(std::string_view line) {
  if (line.size() > Log::kLineMax) {
    std::fprintf(stderr, "log line of %zu bytes: %.200s…\n", line.size(),
                 std::string(line).c_str());
    fail("no log line is longer than Log::kLineMax", __FILE__, __LINE__);
  }
  if (!isLogSafe(line)) {
    std::fprintf(stderr, "log line with a control character: %s\n", std::string(line).c_str());
    fail("no log line carries control characters", __FILE__, __LINE__);
  }
}

}  // namespace

}  // namespace tessaranth::fuzz

// Every log line of the program ends in one of these two (wire/log.cc, platform/system_log.h).
// The targets define them, so the linker never takes the real ones from the platform library:
// each line is checked, whether or not this machine runs a journal or a syslog daemon, and none
// reaches the machine's log from a fuzz run.
namespace tessaranth::systemlog {

bool journal(const std::vector<std::string>& fields) {
  constexpr std::string_view kMessage = "MESSAGE=";
  for (const auto& field : fields) {
    if (field.starts_with(kMessage))
      fuzz::checkLine(std::string_view(field).substr(kMessage.size()));
  }
  return true;
}

void syslog(int, std::string_view message) { fuzz::checkLine(message); }

}  // namespace tessaranth::systemlog
