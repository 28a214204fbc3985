/*
 * Tests one environment variable for presence and caches the answer for the process.
 */
#include "files/no_open.h"

#include <cstdlib>

namespace tessaranth {

bool noOpenFrom(const char* value) { return value != nullptr; }

bool noOpenMode() {
  static const bool mode = noOpenFrom(std::getenv("TESSARANTH_NO_OPEN"));
  return mode;
}

}  // namespace tessaranth
