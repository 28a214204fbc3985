#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth::test {

// The lines a piece of work logs on stderr (verbose lines included) that begin with `prefix`
// after the "[host] " tag, without that tag.
std::vector<std::string> loggedLines(const std::function<void()>& work,
                                     std::string_view prefix = "");

}  // namespace tessaranth::test
