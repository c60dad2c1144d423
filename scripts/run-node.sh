#!/usr/bin/env bash
# Builds the node in build/ and runs it in the foreground (ENTER stops it).
# Standard output carries the node's report alone: package installation and the
# build log go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh node >&2
# Tests, benchmarks and examples are switched off here only for this build of the
# node; scripts/run-tests.sh switches them on again in the same build folder.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF \
  -DBNV_BUILD_EXAMPLES=OFF -DBNV_BUILD_DAEMON=OFF >&2
cmake --build build --target bnv-node -j"$(nproc)" >&2
exec build/src/main/bnv-node "$@"
