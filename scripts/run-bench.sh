#!/usr/bin/env bash
# Runs every benchmark program of a bench build under a private X server (and a second one with a
# window manager, for the window list) and prints their
# "ratio", "latency" and "memory" lines, and the "note:" lines that say what a figure could not
# measure. A program that fails (an exit status other than 0, a crash) has its whole output
# printed and makes the run fail; the others still run.
set -euo pipefail
build="$1"
xdir="$build/xvfb"
"$(dirname "$0")/test-xvfb.sh" start "$xdir" >/dev/null
trap '"$(dirname "$0")/test-xvfb.sh" stop "$xdir"' EXIT
export TESSARANTH_TEST_XVFB_DIR="$(cd "$xdir" && pwd)"
# A second server with a window manager, for the benchmarks that list windows.
wmdir="$build/xvfb-wm"
"$(dirname "$0")/test-wm.sh" start "$wmdir" >/dev/null
trap '"$(dirname "$0")/test-xvfb.sh" stop "$xdir"; "$(dirname "$0")/test-wm.sh" stop "$wmdir"' EXIT
export TESSARANTH_TEST_WM_DIR="$(cd "$wmdir" && pwd)"
status=0
output="$(mktemp)"
trap '"$(dirname "$0")/test-xvfb.sh" stop "$xdir"; "$(dirname "$0")/test-wm.sh" stop "$wmdir"; rm -f "$output"' EXIT
run_one() {
  local program="$1"
  [ -x "$program" ] || return 0
  if "$program" --benchmark_min_time=0.2 >"$output" 2>&1; then
    grep -E '^(ratio|latency|memory|note:) ' "$output" || true
  else
    code=$?
    echo "bench: $(basename "$program") failed (exit status $code):" >&2
    cat "$output" >&2
    status=1
  fi
}
# The ten-minute soak runs after all the others.
soak="$build/bench/bench_stream_soak"
for program in "$build"/bench/bench_*; do
  [ "$program" = "$soak" ] || run_one "$program"
done
run_one "$soak"
exit $status
