#pragma once

#include <string>
#include <vector>

namespace tessaranth {

// Starts a helper program (xdg-open and the like) that may outlive the request: an argument
// vector, never a shell; looked up in PATH when the program has no slash; in a session of its
// own; with no descriptor of ours but standard input, output and error inherited; and reaped by
// a small waiting thread when it ends, so it never stays a zombie. False when it cannot start.
// Callable from any thread.
bool launchDetached(const std::vector<std::string>& arguments);

}  // namespace tessaranth
