#include "support/fuzz_check.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

void checkLine(const char* format, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  if (!isLogSafe(buffer)) {
    std::fprintf(stderr, "log line with a control character: %s\n", buffer);
    fail("no log line carries control characters", __FILE__, __LINE__);
  }
}

}  // namespace

}  // namespace tessaranth::fuzz

// Every log line of the program ends in syslog(3) (wire/log.cc). The targets define it
// themselves, which the linker prefers to the C library's, so each line is checked and none
// reaches the machine's journal from a fuzz run.
extern "C" void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tessaranth::fuzz::checkLine(format, args);
  va_end(args);
}

// The same entry under _FORTIFY_SOURCE.
extern "C" void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tessaranth::fuzz::checkLine(format, args);
  va_end(args);
}
