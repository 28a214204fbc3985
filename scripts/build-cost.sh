#!/usr/bin/env bash
# What a cold build costs. Builds each named configuration from scratch in a temporary folder,
# with the compiler cache off, and prints
#   build cpu-seconds <config> <user+sys seconds of every process of the build>
#   build peak-memory <config> <MiB of the largest compiler or linker>
#   build wall-2core <config> <cpu-seconds / 2: a floor for a 2-core machine, not a measurement>
# followed by the slowest steps ("step <cpu seconds> <MiB> <output>").
# Configurations: test (make test's sanitizer build, clang's build of the tree) and release
# (.ci/run's GCC compile check, which compiles every unit and links nothing).
#
#   scripts/build-cost.sh [--jobs N] [--sample K] [--slowest N] [--keep] test|release...
#
# CPU seconds do not depend on how busy the machine is (wall time does), so they are what to
# compare between two versions of the tree. --sample K compiles only every K-th unit and counts
# each of them K times, plus every precompiled header once; the steps that are not compiles (moc,
# links) are then left out, and the peak is the peak of the units compiled: an estimate, marked so
# on its own line.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=3
sample=0
slowest=5
keep=0
configs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --sample) sample="$2"; shift 2 ;;
    --slowest) slowest="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    test | release) configs+=("$1"); shift ;;
    *) echo "build-cost: unknown argument $1 (configs: test release)" >&2; exit 2 ;;
  esac
done
if [ ${#configs[@]} -eq 0 ]; then
  echo "usage: scripts/build-cost.sh [--jobs N] [--sample K] [--slowest N] [--keep] test|release..." >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "build-cost: needs GNU time (/usr/bin/time, Debian package time)" >&2
  exit 1
fi

configure() {
  local config="$1" dir="$2"
  local common=(-S . -B "$dir" -G Ninja -DTESSARANTH_CCACHE=OFF)
  # Every compile and link runs under GNU time, which appends its own line to steps.log.
  local launcher="/usr/bin/time;-a;-o;$dir/steps.log;-f;%U %S %M %C"
  common+=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"
    "-DCMAKE_C_LINKER_LAUNCHER=$launcher" "-DCMAKE_CXX_LINKER_LAUNCHER=$launcher")
  # Keep these in step with the Makefile's build-test and .ci/run.
  case "$config" in
    test)
      local cc cxx
      read -r cc cxx < <(make -s --no-print-directory print-test-compilers)
      cmake "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DTESSARANTH_SANITIZE=ON \
        "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=$cxx" \
        "-DCMAKE_CXX_FLAGS_DEBUG=$(make -s --no-print-directory print-test-debug-flags)" \
        "-DCMAKE_EXE_LINKER_FLAGS=$(make -s --no-print-directory print-test-link-flags)" ;;
    release) cmake "${common[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSARANTH_BENCH=ON -DTESSARANTH_PCH=OFF ;;
  esac >/dev/null
}

# Runs the compile commands of the given objects straight from compile_commands.json, JOBS at a
# time, without the units' order-only prerequisites (the libraries and programs a test target
# waits for); writes "user sys maxrss" of all of them, as GNU time does, to the given file.
run_units() {
  local dir="$1" out="$2"
  shift 2
  python3 - "$dir" "$jobs" "$out" "$@" <<'PY'
import json, resource, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
folder, jobs, out, wanted = sys.argv[1], int(sys.argv[2]), sys.argv[3], set(sys.argv[4:])
def output(c):
    args = shlex.split(c["command"])
    return args[args.index("-o") + 1]
units = [c for c in json.load(open(folder + "/compile_commands.json")) if output(c) in wanted]
if len(units) != len(wanted):
    sys.exit(f"{len(wanted) - len(units)} units not found in compile_commands.json")
def compile(c):
    # The same step line as the launcher's (compile_commands.json leaves launchers out).
    time = ["/usr/bin/time", "-a", "-o", folder + "/steps.log", "-f", "%U %S %M %C"]
    return subprocess.run(time + shlex.split(c["command"]), cwd=c["directory"]).returncode
with ThreadPoolExecutor(jobs) as pool:
    failed = [c["file"] for c, rc in zip(units, pool.map(compile, units)) if rc]
r = resource.getrusage(resource.RUSAGE_CHILDREN)
open(out, "w").write(f"{r.ru_utime} {r.ru_stime} {r.ru_maxrss}\n")
sys.exit(f"failed: {failed}" if failed else 0)
PY
}

for config in "${configs[@]}"; do
  dir="$(mktemp -d "${TMPDIR:-/tmp}/build-cost-$config.XXXXXX")"
  export CCACHE_DISABLE=1
  configure "$config" "$dir"
  rm -f "$dir/steps.log"
  failed=0
  if [ "$sample" -gt 0 ]; then
    # The generated units (moc's and rcc's) need their generator run first, which waits for every
    # library: left out.
    mapfile -t all < <(scripts/compile-targets.sh "$dir" | grep -v '_autogen/')
    # The precompiled headers are all built, first, and counted once: the units need them.
    pch=()
    rest=()
    for target in "${all[@]}"; do
      case "$target" in
        *.gch | *.pch) pch+=("$target") ;;
        *) rest+=("$target") ;;
      esac
    done
    all=("${rest[@]}")
    build=()
    for i in "${!all[@]}"; do
      if [ $((i % sample)) -eq 0 ]; then build+=("${all[$i]}"); fi
    done
    {
      if [ ${#pch[@]} -gt 0 ]; then run_units "$dir" "$dir/pch.time" "${pch[@]}"; fi &&
        run_units "$dir" "$dir/total.time" "${build[@]}"
    } >"$dir/build.out" 2>&1 || failed=1
  else
    # make test builds everything; the CI check compiles every unit and links nothing.
    if [ "$config" = test ]; then
      build=(all)
    else
      mapfile -t build < <(scripts/compile-targets.sh "$dir")
    fi
    /usr/bin/time -o "$dir/total.time" -f "%U %S %M" ninja -C "$dir" -j "$jobs" "${build[@]}" \
      >"$dir/build.out" 2>&1 || failed=1
  fi
  if [ "$failed" = 1 ]; then
    tail -n 30 "$dir/build.out" >&2
    echo "build-cost: the $config build failed (folder $dir)" >&2
    exit 1
  fi
  # One line per step: cpu seconds, MiB, output file, 1 for a compiled unit (2 for a precompiled
  # header).
  awk '{ out = ""; for (i = 4; i < NF; i++) if ($i == "-o") out = $(i + 1)
         unit = 0; for (i = 4; i <= NF; i++) if ($i == "-c") unit = 1
         if (out ~ /\.(gch|pch)$/) unit = 2
         sub(".*/CMakeFiles/", "", out)
         printf "%.2f %d %s %d\n", $1 + $2, $3 / 1024, out, unit }' "$dir/steps.log" >"$dir/steps.txt"
  read -r total_user total_sys total_rss <"$dir/total.time"
  if [ "$sample" -gt 0 ]; then
    read -r cpu peak units headers < <(awk -v n="${#all[@]}" '
      { if ($4 == 1) { unit += $1; count++ } else if ($4 == 2) { pch += $1; headers++ }
        if ($2 > peak) peak = $2 }
      END { printf "%.0f %d %d %d\n", unit * n / count + pch, peak, count, headers }' "$dir/steps.txt")
    echo "# $config: an estimate from $units of ${#all[@]} units (1 in $sample) and all $headers" \
      "precompiled headers; moc and links left out"
  else
    cpu=$(awk -v u="$total_user" -v s="$total_sys" 'BEGIN { printf "%.0f", u + s }')
    peak=$((total_rss / 1024))
  fi
  echo "build cpu-seconds $config $cpu"
  echo "build peak-memory $config $peak"
  echo "build wall-2core $config $((cpu / 2))"
  # awk reads to the end: a reader that stops early (head) would end sort with SIGPIPE, which
  # pipefail turns into the script's failure after every figure was printed.
  sort -rn "$dir/steps.txt" | awk -v n="$slowest" 'NR <= n { printf "step %s %s %s\n", $1, $2, $3 }'
  if [ "$keep" -eq 1 ]; then
    echo "# $config: kept in $dir"
  else
    rm -rf "$dir"
  fi
done
