#pragma once

#include <sys/types.h>

#include <string>

namespace tessaranth::test {

// How many threads of process `pid` (0: this one) are named `name` now (Linux keeps the first 15
// bytes of a thread's name).
int threadsNamed(pid_t pid, const std::string& name);

}  // namespace tessaranth::test
