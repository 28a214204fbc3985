#pragma once

#include <string_view>
#include <vector>

namespace tessaranth::ui {

// The numbers of a size given as text ("412.5x300"): the pieces between the "x"s that read whole
// as numbers in the "C" locale (no leading space, nothing left over), whatever the user's locale;
// the others are left out. The developer size of the main window and the snapshot's --size read
// their sizes through it.
std::vector<double> sizeNumbers(std::string_view value);

}  // namespace tessaranth::ui
