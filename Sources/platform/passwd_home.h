#pragma once

#include <string>

namespace tessaranth {

// This user's home folder from the password database, for processes started without HOME;
// empty when it has none.
std::string passwdHome();

}  // namespace tessaranth
