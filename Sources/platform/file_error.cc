/*
 * Formats a failed file operation as one line of text.
 */
#include "platform/file_error.h"

namespace tessaranth {

std::string FileError::describe() const {
  return operation + " " + path.string() + ": " + code.message();
}

}  // namespace tessaranth
