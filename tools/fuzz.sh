#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz), writes their seeds from the
# current writers, and fuzzes one target or all of them.
#
#   bash tools/fuzz.sh                      build every target, write the seeds
#   bash tools/fuzz.sh --list               the targets, one a line
#   bash tools/fuzz.sh TARGET [ARGS]        fuzz TARGET from its seeds, the
#                                           inputs found so far and its saved
#                                           failing inputs; ARGS go to libFuzzer
#                                           (default: 10 minutes)
#   bash tools/fuzz.sh --all SECONDS [ARGS] fuzz every target for SECONDS each,
#                                           one after another, then list what
#                                           each found
#
# Every input is held to the limits the suite's replay holds it to, 2 s of
# processor time and 256 MB of heap (tests/fuzz/input_budget.h), and kept as
# a crash when it goes beyond; libFuzzer's own limits are only backstops: 20 s
# of elapsed time for an input that hangs without working, 2 GB for the whole
# process with libFuzzer's corpus.
# New inputs go to build/fuzz/corpus/TARGET; crashes, leaks, out-of-memory and
# slow inputs to build/fuzz/findings/TARGET. Add each one that showed a fault
# to tests/fuzz/regressions/TARGET once fixed: the test suite replays them.
# Needs clang (Debian: apt-get install clang); the normal build does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
limits=(-timeout=20 -rss_limit_mb=2048)

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh needs clang: apt-get install clang" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_SANITIZER=fuzz \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVQ_BUILD_APP=OFF -DVQ_BUILD_BENCH=OFF >/dev/null
mapfile -t targets < "$build/tests/fuzz/targets.txt"

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

known() {
  local t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done
  echo "no fuzz target $1; the targets: ${targets[*]}" >&2
  exit 2
}

# Builds the targets named and the seed builder, and writes their seeds.
prepare() {
  cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target fuzz_make_seeds "${@/#/fuzz_}"
  "$build/tests/fuzz/fuzz_make_seeds" "$build/seeds" "${targets[@]}" >/dev/null
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Fuzzes one target with the arguments given.
run() {
  local target=$1
  shift
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus" "$build/seeds/$target")
  [ -d "$root/tests/fuzz/regressions/$target" ] && inputs+=("$root/tests/fuzz/regressions/$target")
  (cd "$findings" && "$build/tests/fuzz/fuzz_$target" -artifact_prefix="$findings/" "${limits[@]}" "$@" "${inputs[@]}")
}

if [ $# -eq 0 ]; then
  prepare "${targets[@]}"
  exit 0
fi

if [ "$1" = "--all" ]; then
  seconds=${2:?"--all needs the seconds each target runs"}
  shift 2
  prepare "${targets[@]}"
  mkdir -p "$build/findings"
  status=0
  for t in "${targets[@]}"; do
    echo "== $t: $seconds s"
    run "$t" -max_total_time="$seconds" "$@" 2>"$build/findings/$t.log" || status=1
    tail -n 1 "$build/findings/$t.log"
  done
  echo "== findings"
  for t in "${targets[@]}"; do
    echo "$t: $(find "$build/findings/$t" -maxdepth 1 -type f | wc -l) inputs in build/fuzz/findings/$t"
  done
  exit $status
fi

target=$1
shift
known "$target"
prepare "$target"
[ $# -eq 0 ] && set -- -max_total_time=600
run "$target" "$@"
