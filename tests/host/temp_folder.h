#pragma once

// The host tests' temporary folders are the shared ones.
#include "support/temp_folder.h"
