#include "wire/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tessaranth::Log {

namespace {

// Opened once, before the first line; the identity must outlive the process's use of syslog.
void openSystemLog() {
  static std::once_flag once;
  std::call_once(once, [] { openlog("tessaranth", LOG_PID, LOG_USER); });
}

void writeLine(int priority, std::string_view message) {
  openSystemLog();
  const std::string text(message);
  syslog(priority, "%s", text.c_str());
  if (!verbose()) return;
  // One write per line keeps lines from concurrent threads whole; a short write (a full pipe)
  // continues with the rest, and a closed standard error is ignored.
  const std::string line = stderrLine(message);
  std::string_view pending = line;
  while (!pending.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, pending.data(), pending.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    pending.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool verboseFrom(const char* value) { return value != nullptr; }

std::string stderrLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  line += "[host] ";
  line += message;
  line += '\n';
  return line;
}

bool verbose() {
  static const bool value = verboseFrom(std::getenv("TESSARANTH_VERBOSE"));
  return value;
}

void info(std::string_view message) { writeLine(LOG_INFO, message); }

void debug(std::string_view message) {
  if (!verbose()) return;
  writeLine(LOG_DEBUG, message);
}

}  // namespace tessaranth::Log
