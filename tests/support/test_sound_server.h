#pragma once

#include <string>

namespace tessaranth::test {

// Points this process's PulseAudio clients at the private server that the ctest fixture "pulse"
// started (XDG_RUNTIME_DIR and HOME in the folder "pulse" beside the X fixture's folder). Throws
// std::runtime_error when the fixture is missing. Its only sink is "testsink".
void useTestSoundServer();

}  // namespace tessaranth::test
