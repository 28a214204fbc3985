#pragma once

#include <array>

namespace tessaranth::test {

// The environment variables the program reads at run time, the host's, the phone screen's, the
// viewer's and the test and debug modes' alike. A test program drops those its caller exported
// before anything else runs (support/environment/caller_environment.cc): a test, and every
// program it starts, sees only what the test set itself.
inline constexpr std::array kProgramVariables = {
    "TESSARANTH_HOME",
    "TESSARANTH_VERBOSE",
    "TESSARANTH_PORT",
    "TESSARANTH_NAME",
    "TESSARANTH_RELAY",
    "TESSARANTH_RELAY_KEY",
    "TESSARANTH_NO_INPUT",
    "TESSARANTH_NO_OPEN",
    "TESSARANTH_DOWNLOADS",
    "TESSARANTH_OPEN_PHONE",
    "TESSARANTH_SHOW_WINDOW",
    "TESSARANTH_VIEWER",
    "TESSARANTH_PHONE_MAX_SIDE",
    "TESSARANTH_PHONE_CODECS",
    "TESSARANTH_VIEWER_PATH",
    "TESSARANTH_VIEWER_ACTIVATE",
    "TESSARANTH_VIEWER_MUTE",
    "TESSARANTH_VIEWER_FPS",
    "TESSARANTH_VIEWER_ALWAYS_VISIBLE",
    "TESSARANTH_SELFTEST_ALL",
    "TESSARANTH_PHONE_CMDS",
    "TESSARANTH_VIEWER_CMDS",
    "TESSARANTH_SCROLL_BURST",
    "TESSARANTH_APPS_CMDS",
    "TESSARANTH_WINDOWS_STREAM",
    "TESSARANTH_TEST_WINDOW_PID",
    "TESSARANTH_DISPLAY_HELPER_FAKE",
};

}  // namespace tessaranth::test
