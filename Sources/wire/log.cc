#include "wire/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/system_log.h"

namespace tessaranth::Log {

namespace {

void writeSystemLog(int priority, std::string_view message) {
  if (systemlog::journal(journalFields(priority, message))) return;
  // No journal (a container, a system without systemd): the classic system log.
  systemlog::syslog(priority, message);
}

void writeLine(int priority, std::string_view message) {
  writeSystemLog(priority, message);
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

std::vector<std::string> journalFields(int priority, std::string_view message) {
  std::vector<std::string> fields;
  fields.reserve(5);
  fields.push_back("MESSAGE=" + std::string(message));
  fields.push_back("PRIORITY=" + std::to_string(priority));
  fields.emplace_back("SYSLOG_IDENTIFIER=tessaranth");
  fields.emplace_back("SUBSYSTEM=com.ostravaneworks.tessaranth");
  fields.emplace_back("CATEGORY=host");
  return fields;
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
