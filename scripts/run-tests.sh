#!/usr/bin/env bash
# Builds the library, the node, the examples, the tests and the benchmarks, and
# runs the tests and examples.
#   scripts/run-tests.sh             optimised build in build/
#   scripts/run-tests.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
#                                    build in build-asan/, stopping at the first report
# Every option the run relies on is set here, so a build folder configured by
# another script (scripts/run-node.sh turns the tests off) cannot make it skip
# tests; ctest fails when it finds none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests

dir=build
args=(-DCMAKE_BUILD_TYPE=Release -DBNV_SANITIZE=OFF -DBNV_BUILD_BENCH=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-asan
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBNV_SANITIZE=ON -DBNV_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
args+=(-DBNV_BUILD_TESTS=ON -DBNV_BUILD_EXAMPLES=ON -DBNV_BUILD_TOOL=ON -DBUILD_SHARED_LIBS=OFF)
args+=(-DBNV_BUILD_DAEMON=ON)

cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)"
