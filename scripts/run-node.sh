#!/usr/bin/env bash
# Builds the node in build/ and runs it in the foreground (ENTER stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh node
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF >/dev/null
cmake --build build --target bnv-node -j"$(nproc)"
exec build/src/main/bnv-node "$@"
