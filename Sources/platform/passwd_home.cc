/*
 * Looks up the real user id with the reentrant getpwuid_r and copies the folder out before the
 * buffer it points into is freed.
 */
#include "platform/passwd_home.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tessaranth {

std::string passwdHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to give.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !result->pw_dir) {
    return {};
  }
  return result->pw_dir;
}

}  // namespace tessaranth
