#!/usr/bin/env bash
# The constant-time check under MemorySanitizer: builds bnv-ct-tests and the library
# with Clang 19's -fsanitize=memory and the marks compiled in (build-msan/,
# optimised, with debug lines for the reports), so the marked secrets are poisoned
# and MSan stops the run at any branch, memory address or divisor that depends on
# them. MSan instruments the compiled vector code itself, so unlike the valgrind
# check (scripts/check-constant-time.sh) this one covers the AVX-512 kernels on a
# processor that has them. It runs with the widest backends the processor offers,
# with AVX-512 masked (AVX2, BMI2) when the widest include it, and with every
# extension masked (the portable code); each run prints the backends it used.
#
# The program needs no GoogleTest, and no prebuilt code touches a secret: the
# library and libstdc++'s headers are compiled into the build, and the C library's
# memcpy and memset are intercepted by the MSan runtime, which moves the shadow with
# the bytes. tests/ct/msan_intrinsics.hpp lets MSan follow the ternary-logic
# instruction, which it would otherwise report on any secret.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh ct-msan

CC=clang-19 CXX=clang++-19 cmake -S . -B build-msan -DCMAKE_BUILD_TYPE=Release \
  -DBNV_CT_MSAN=ON -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_TOOL=OFF -DBNV_BUILD_BENCH=OFF \
  -DBNV_BUILD_EXAMPLES=OFF -DBNV_BUILD_DAEMON=OFF >/dev/null
cmake --build build-msan -j"$(nproc)" --target bnv-ct-tests

# Any report ends the run with a failing status, and prints the stack of the
# branch or access.
export MSAN_OPTIONS=halt_on_error=1:exitcode=1
export MSAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
runs=(widest)
grep -qw avx512f /proc/cpuinfo && runs+=(avx2)
runs+=(portable)
grep -qw avx512f /proc/cpuinfo ||
  echo "note: this processor has no AVX-512, so its kernels are not reached in this run"
for features in "${runs[@]}"; do
  echo "constant-time check under MemorySanitizer, backends: $features"
  if [[ $features == widest ]]; then
    env -u BNV_CPU_FEATURES build-msan/tests/ct/bnv-ct-tests
  else
    BNV_CPU_FEATURES=$features build-msan/tests/ct/bnv-ct-tests
  fi
done
