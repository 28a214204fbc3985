#!/bin/sh
# Runs every fuzz target of a libFuzzer build for the given seconds, one after another.
# Usage: scripts/run-fuzz.sh <build folder> <seconds>
# Each target starts from its seeds and regressions (fuzz/seeds/<name>, fuzz/regressions/<name>)
# and grows its own corpus in <build>/corpus/<name>; a crash is saved under <build>/crashes/.
# Prints one summary line per target: executions and coverage from libFuzzer's final stats.
set -u
build=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
status=0
mkdir -p "$build/crashes" "$build/logs"
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  set -- "$corpus" "$source_dir/fuzz/seeds/$name"
  [ -d "$source_dir/fuzz/regressions/$name" ] && set -- "$@" "$source_dir/fuzz/regressions/$name"
  log="$build/logs/$name.log"
  echo "fuzz $name: ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$build/crashes/$name-" "$@" >"$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  if [ $result -ne 0 ]; then
    status=1
    echo "  FAILED ($result): see $log"
    grep -m 3 -E 'ERROR|invariant|SUMMARY' "$log" | sed 's/^/  /'
  fi
  echo "  executions: ${runs:-?}  ${cov:-cov: ?}"
done
exit $status
