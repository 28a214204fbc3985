#pragma once

namespace tessaranth {

// The process-wide no-open mode (`FileCenter.noOpen`): true when TESSARANTH_NO_OPEN is present in
// the environment, whatever its value (the empty value included). Read once, on first use, from
// any thread. In this mode notifications, a peer's links and revealing files become log lines.
bool noOpenMode();

// The rule underneath, for a value of TESSARANTH_NO_OPEN (nullptr when absent).
bool noOpenFrom(const char* value);

}  // namespace tessaranth
