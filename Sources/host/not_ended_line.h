#pragma once

#include <string>
#include <vector>

namespace tessaranth {

// The one line that names what did not end in time when the host quits, so that a quit which
// goes ahead without a part says which: "host: session 10.0.0.7:5000 and the displays did not
// end in time; quitting without them". `parts` is not empty.
std::string notEndedInTime(const std::vector<std::string>& parts);

}  // namespace tessaranth
