#!/usr/bin/env bash
# Fuzzing with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: installs clang if missing, builds the targets
# of fuzz/ into build-fuzz/ and runs them, one process each.
#
#   scripts/fuzz.sh --ci           every target from its seed corpus, as many side by side as there are
#                                  cores, for 60 seconds of wall clock in all however many targets there
#                                  are: each gets 60 s divided by the rounds they take (on 2 cores with
#                                  9 targets, 5 rounds of 12 s), 5 s at least; plus the build
#   scripts/fuzz.sh --minutes N    each target N minutes, all side by side; the corpus they grow is kept
#                                  in build-fuzz/corpus/ for the next long run
#   --seconds S                    each target S seconds (instead of --minutes)
#   --jobs J                       at most J targets side by side (default: --ci the cores, else all)
#   NAME...                        only these targets (names as in fuzz/CMakeLists.txt)
#
# Each run has a folder build-fuzz/runs/<time>/ with a log per target and
# crashes/, where libFuzzer leaves every input that failed: a crash, a
# property that does not hold, a hang of 10 seconds on one input or more than
# 2 GB of memory. Any such failure fails the run, with its input printed in
# hex and the command that reproduces it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${TESSIVA_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 64
}

seconds=""
jobs=""
ci=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1; shift ;;
    --minutes) [ $# -ge 2 ] || usage; seconds=$(($2 * 60)); shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$(($2)); shift 2 ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$(($2)); shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ -z "$seconds" ]; then
  [ "$ci" -eq 1 ] || usage
fi
[ -z "$seconds" ] || [ "$seconds" -ge 1 ] || usage

# Missing Debian packages are installed with apt-get as root, or through sudo.
bash scripts/install-deps.sh clang libclang-rt-14-dev

echo "== Building the fuzz targets in $BUILD"
compiler=()  # a configured folder keeps its compiler
[ -f "$BUILD/CMakeCache.txt" ] || compiler=(-DCMAKE_CXX_COMPILER=clang++)
# Optimised, with debug lines for the reports, and without NDEBUG: an
# assertion is a property too.
cmake -S . -B "$BUILD" -G Ninja "${compiler[@]}" -DTESSIVA_FUZZ=ON -DTESSIVA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$BUILD" --target fuzz_targets

if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(grep -v '^$' "$BUILD/fuzz/targets.txt")
fi
for name in "${names[@]}"; do
  if [ ! -x "$BUILD/fuzz/fuzz_$name" ]; then
    echo "No fuzz target named $name (fuzz/CMakeLists.txt lists them)." >&2
    exit 64
  fi
done
if [ -z "$jobs" ]; then
  if [ "$ci" -eq 1 ]; then jobs=$(nproc); else jobs=${#names[@]}; fi
fi
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le ${#names[@]} ] || jobs=${#names[@]}
if [ -z "$seconds" ]; then
  # CI's 60 seconds shared: the total stays bounded as targets are added.
  rounds=$(((${#names[@]} + jobs - 1) / jobs))
  seconds=$((60 / rounds))
  [ "$seconds" -ge 5 ] || seconds=5
fi

RUN="$BUILD/runs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$RUN/logs" "$RUN/crashes"
if [ "$ci" -eq 1 ]; then
  CORPUS="$RUN/corpus"  # from the seeds alone, every time
else
  CORPUS="$BUILD/corpus"
fi

run_target() {
  local name=$1
  local seeds="$ROOT/fuzz/corpus/$name"
  mkdir -p "$CORPUS/$name"
  [ -d "$seeds" ] || seeds=""
  # New inputs go to the first folder; the seeds in the tree stay as they are.
  # The outer time-out only guards against libFuzzer itself not ending.
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 timeout --kill-after=10 $((seconds + 120)) \
    "$BUILD/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$RUN/crashes/$name-" \
    "$CORPUS/$name" ${seeds:+"$seeds"} >"$RUN/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$RUN/logs/$name.status"
}

echo "== Fuzzing ${#names[@]} targets for $seconds s each, $jobs side by side; logs in $RUN"
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

# The last status line of a log: "#runs DONE cov: C ft: F corp: N/B ...".
field() { sed -n "s/.* $1: \([^ ]*\).*/\1/p" <<<"$2"; }

failed=0
printf '\n%-20s %12s %9s %6s %7s %14s  %s\n' target runs exec/s cov ft corpus result
for name in "${names[@]}"; do
  log="$RUN/logs/$name.log"
  status=$(cat "$RUN/logs/$name.status")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  result=ok
  artifacts=("$RUN/crashes/$name-"*)
  [ -e "${artifacts[0]}" ] || artifacts=()
  if [ "$status" -ne 0 ] || [ ${#artifacts[@]} -gt 0 ]; then
    result="FAILED (status $status)"
    failed=1
  fi
  printf '%-20s %12s %9s %6s %7s %14s  %s\n' "$name" "${runs:--}" "${speed:--}" \
    "$(field cov "$last")" "$(field ft "$last")" "$(field corp "$last")" "$result"
done

for name in "${names[@]}"; do
  log="$RUN/logs/$name.log"
  artifacts=("$RUN/crashes/$name-"*)
  [ -e "${artifacts[0]}" ] || artifacts=()
  status=$(cat "$RUN/logs/$name.status")
  [ "$status" -ne 0 ] || [ ${#artifacts[@]} -gt 0 ] || continue
  printf '\n== %s failed; its report:\n' "$name"
  # From the sanitizer's, libFuzzer's or the target's own report on.
  report=$(grep -n -m 1 -E 'ERROR: |runtime error|property does not hold|deadly signal|ALARM|out-of-memory|malloc\(' "$log" | cut -d: -f1 || true)
  if [ -n "$report" ]; then
    sed -n "$((report > 1 ? report - 1 : 1)),$((report + 60))p" "$log"
  else
    tail -n 60 "$log"
  fi
  for artifact in "${artifacts[@]}"; do
    size=$(wc -c <"$artifact")
    printf '\n-- input %s (%s bytes)\n' "$artifact" "$size"
    printf 'hex: %s\n' "$(head -c 65536 "$artifact" | od -An -v -tx1 | tr -d ' \n')"
    head -c 4096 "$artifact" | od -A d -v -t x1z
    [ "$size" -le 4096 ] || echo "(the first 4096 bytes shown)"
    printf 'reproduce: %s %s\n' "$BUILD/fuzz/fuzz_$name" "$artifact"
  done
done

if [ "$failed" -ne 0 ]; then
  echo "== Fuzzing found faults (inputs in $RUN/crashes)" >&2
  exit 1
fi
echo "== No faults found"
