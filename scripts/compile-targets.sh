#!/usr/bin/env bash
# Lists every compiled unit (object file) of a configured Ninja build folder, one per line:
# building these compiles the whole tree without linking anything (.ci/run's compile checks).
#   scripts/compile-targets.sh BUILD_DIR
set -euo pipefail
ninja -C "$1" -t targets all | awk -F': ' '$2 ~ /^(C|CXX)_COMPILER__/ { print $1 }' | sort
