#!/usr/bin/env bash
# The constant-time check: builds bnv-ct-tests with the valgrind marks compiled in
# (build-ct/, optimised as a release build, with debug lines for the reports) and
# runs it under valgrind's memcheck, which fails the run on any branch or memory
# index that depends on a marked secret. It runs twice: with the widest backends
# valgrind emulates (AVX2, BMI2; valgrind hides AVX-512) and with every extension
# masked (the portable code). The AVX-512 kernels are checked under MemorySanitizer
# (scripts/check-constant-time-msan.sh). With BNV_CT_CHECK=ON the library does not
# compile without valgrind's header.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh ct

cmake -S . -B build-ct -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DBNV_CT_CHECK=ON \
  -DBNV_BUILD_BENCH=OFF -DBNV_BUILD_DAEMON=OFF >/dev/null
cmake --build build-ct -j"$(nproc)" --target bnv-ct-tests

for features in widest portable; do
  echo "constant-time check, backends: $features"
  if [[ $features == portable ]]; then export BNV_CPU_FEATURES=portable; fi
  valgrind --quiet --error-exitcode=1 --track-origins=yes build-ct/tests/ct/bnv-ct-tests
done
