#!/usr/bin/env bash
# Builds the library, the node, the tests and the benchmarks, and runs the tests.
#   scripts/run-tests.sh             optimised build in build/
#   scripts/run-tests.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
#                                    build in build-asan/, stopping at the first report
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests

dir=build
args=(-DCMAKE_BUILD_TYPE=Release)
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-asan
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBNV_SANITIZE=ON -DBNV_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi

cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
