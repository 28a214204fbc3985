/*
 * Finds a path's last component as a view into the caller's text, which must outlive the result.
 */
#include "stats/path_text.h"

namespace tessaranth {

std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tessaranth
