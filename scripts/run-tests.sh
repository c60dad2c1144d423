#!/usr/bin/env bash
# Builds the library, the node, the examples, the tests and the benchmarks, and
# runs the tests and examples.
#   scripts/run-tests.sh             optimised build in build/
#   scripts/run-tests.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
#                                    build by Clang 19 in build-asan/, stopping at the
#                                    first report; it also builds the fuzz targets, which
#                                    scripts/fuzz.sh runs from the same folder
#   scripts/run-tests.sh --sanitize --configure-only   (what scripts/fuzz.sh calls)
# Every option the run relies on is set here, so a build folder configured by
# another script (scripts/run-node.sh turns the tests off) cannot make it skip
# tests; ctest fails when it finds none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests

dir=build
args=(-DCMAKE_BUILD_TYPE=Release -DBNV_SANITIZE=OFF -DBNV_BUILD_BENCH=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  scripts/install-deps.sh fuzz
  dir=build-asan
  # One sanitizer build for the tests and the fuzz targets: BNV_FUZZ turns on ASan,
  # UBSan and libFuzzer's coverage feedback, which needs Clang. A folder that
  # another compiler configured is made anew.
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-19$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  export CC=clang-19 CXX=clang++-19
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBNV_FUZZ=ON -DBNV_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
args+=(-DBNV_BUILD_TESTS=ON -DBNV_BUILD_EXAMPLES=ON -DBNV_BUILD_TOOL=ON -DBUILD_SHARED_LIBS=OFF)
args+=(-DBNV_BUILD_DAEMON=ON)

cmake -S . -B "$dir" "${args[@]}" >/dev/null
[[ "${2:-}" == "--configure-only" ]] && exit 0
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)"
