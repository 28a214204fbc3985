#!/usr/bin/env bash
# Prints the five slowest translation units of the last build in a build folder (default
# build/test), from the Ninja log: one "<seconds> <file>" line each, slowest first. A unit built
# several times counts with its latest build. Seconds are wall-clock time of the compile job.
#   scripts/build-times.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build="${1:-build/test}"
count="${2:-5}"
log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no Ninja log in $build (build it first)" >&2
  exit 1
fi
# Fields: start ms, end ms, mtime, output, hash. Later lines win for the same output.
awk -F '\t' '!/^#/ && $4 ~ /\.o$/ { time[$4] = ($2 - $1) / 1000 }
  END { for (o in time) {
          # <folder>/CMakeFiles/<target>.dir/<source>.o, the folder empty at the top
          file = o
          prefix = ""
          if (match(file, /CMakeFiles\/[^\/]+\.dir\//)) {
            prefix = substr(file, 1, RSTART - 1)
            file = substr(file, RSTART + RLENGTH)
          }
          file = prefix file
          sub(/\.o$/, "", file)
          printf "%.1f %s\n", time[o], file
        } }' "$log" | sort -rn -k1,1 | head -n "$count"
