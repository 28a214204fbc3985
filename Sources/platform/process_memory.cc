#include "platform/process_memory.h"

#include <malloc.h>

namespace tessaranth::processmemory {

void configureForHost() {
  mallopt(M_ARENA_MAX, 2);
  // Fixed (glibc starts at 128 KiB and raises it with each large block freed, up to 32 MiB).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void releaseFree() { malloc_trim(0); }

}  // namespace tessaranth::processmemory
