#pragma once

#include <string_view>

namespace tessaranth {

// The last component of a path as the platform's path text gives it: trailing slashes are
// ignored ("/a/b/" gives "b"), "/" stays "/" and "" stays "".
std::string_view lastPathComponent(std::string_view path);

}  // namespace tessaranth
