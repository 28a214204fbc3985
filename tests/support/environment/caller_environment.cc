// Built into every test executable (a static library's copy would never be linked in).
#include <stdlib.h>

#include "support/program_variables.h"

namespace {

// Before every static initialiser of the test program (priority 101 runs first), so that what a
// test file sets at start-up stays set: a caller that exported TESSARANTH_VERBOSE to read the
// log, or a developer's own TESSARANTH_HOME or TESSARANTH_PORT, changes no test and reaches no
// program a test starts, however it starts it.
[[gnu::constructor(101)]] void dropTheCallersProgramVariables() {
  for (const char* name : tessaranth::test::kProgramVariables) ::unsetenv(name);
}

}  // namespace
