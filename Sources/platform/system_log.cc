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
  // Opened once, before the first line; the identity must outlive the process's use of syslog.
  static std::once_flag once;
  std::call_once(once, [] { openlog("tessaranth", LOG_PID, LOG_USER); });
  const std::string text(message);
  ::syslog(priority, "%s", text.c_str());
}

}  // namespace tessaranth::systemlog
