#pragma once

#include <string>
#include <string_view>

namespace tessaranth {

// "file://" and an absolute path, every byte other than letters, digits, "-._~" and "/"
// percent-encoded, as the desktop's services (notifications, the file manager) take file names.
std::string fileUri(std::string_view absolutePath);

}  // namespace tessaranth
