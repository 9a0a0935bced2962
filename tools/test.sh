#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the test suite under Xvfb, twice:
#  1. the whole suite on the best processor path this machine has;
#  2. the tests that run whole codecs, readers, writers, the engine and
#     conversions end to end, and the primitives' tests of values (the
#     labels in tools/suite_labels.sh), again on the generic path 0, the
#     code a processor without the vector extensions runs.
# The primitives' sweeps of every path against path 0 run in the first run;
# a run capped at path 0 takes no other path. Extra arguments go to ctest
# instead, in one run on the path VQ_MAX_PATH allows (for example:
# -L prim_core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/tools/suite_labels.sh"

bash "$root/tools/setup.sh"

build="$root/build/test"
# The benchmarks are measured in a Release build of their own; the test
# build leaves them out, sparing the sanitizer build some twenty programs
# that no test runs.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZER=address -DVQ_BUILD_BENCH=OFF
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
# Two tests per processor: many of them spend much of their time waiting
# (for the window, for a job's threads, for the decoders they run as
# oracles), and a processor left idle meanwhile is time the run loses.
suite() { bash "$root/tools/with-xvfb.sh" ctest --output-on-failure -j "$(( $(nproc) * 2 ))" "$@"; }
if [ $# -gt 0 ]; then
  suite "$@"
else
  echo "== The whole suite on the best processor path"
  (unset VQ_MAX_PATH; suite)
  echo "== Whole-pipeline and primitive labels on path 0"
  VQ_MAX_PATH=0 suite -L "^($generic_path_labels)\$"
fi
