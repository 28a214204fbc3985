#!/usr/bin/env bash
# Runs every benchmark program of a bench build under a private X server and prints their
# "ratio", "latency" and "memory" lines.
set -euo pipefail
build="$1"
xdir="$build/xvfb"
"$(dirname "$0")/test-xvfb.sh" start "$xdir" >/dev/null
trap '"$(dirname "$0")/test-xvfb.sh" stop "$xdir"' EXIT
export TESSARANTH_TEST_XVFB_DIR="$(cd "$xdir" && pwd)"
status=0
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  "$program" --benchmark_min_time=0.2 2>&1 | grep -E '^(ratio|latency|memory) ' || status=1
done
exit $status
