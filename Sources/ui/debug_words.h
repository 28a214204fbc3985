#pragma once

#include <string>
#include <vector>

namespace tessaranth::ui {

// The words of one debug command line, as both debug pipes read them: the runs between ordinary
// spaces (U+0020 only: a tab or any other white space stays inside its word), several spaces in a
// row counting as one. Pure function.
std::vector<std::string> debugWords(const std::string& line);

}  // namespace tessaranth::ui
