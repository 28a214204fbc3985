#include "platform/system_log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <mutex>

namespace tessaranth::systemlog {

bool journal(const std::vector<std::string>& fields) {
  // sd_journal_sendv reports success when no journal listens (it drops the entry quietly), so
  // the socket is looked for first; a journal started later is found by the next line.
  struct stat socket {};
  if (stat("/run/systemd/journal/socket", &socket) != 0 || !S_ISSOCK(socket.st_mode)) return false;
  std::vector<iovec> vector;
  vector.reserve(fields.size());
  for (const auto& field : fields) {
    vector.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  return sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) >= 0;
}

void syslog(int priority, std::string_view message) {
  // With no syslog socket, glibc makes and tries to connect a socket for every line only to drop
  // it; on a link's queue that cost more than the rest of a handshake's last step. Looked for per
  // line, like the journal's socket, so that a daemon started later is found.
  struct stat socket {};
  if (stat("/dev/log", &socket) != 0 || !S_ISSOCK(socket.st_mode)) return;
  // Opened once, before the first line; the identity must outlive the process's use of syslog.
  static std::once_flag once;
  std::call_once(once, [] { openlog("tessaranth", LOG_PID, LOG_USER); });
  const std::string text(message);
  ::syslog(priority, "%s", text.c_str());
}

}  // namespace tessaranth::systemlog
