#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessaranth {

// A failed file operation: what was attempted, on which path, and the system's error.
struct FileError {
  std::string operation;  // "open", "write", "rename", ...
  std::filesystem::path path;
  std::error_code code;

  // "<operation> <path>: <system text>".
  std::string describe() const;
};

}  // namespace tessaranth
