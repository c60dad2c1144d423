#!/usr/bin/env bash
# Runs the deterministic network simulation (bnv-sim) for COUNT seeds from FIRST,
# spread over the machine's cores, and stops with status 1 when a seed breaks an
# invariant; its line names the seed and the invariant, and
#   build/sim/bnv-sim --seed SEED [the same options]
# replays it exactly.
#   scripts/simulate.sh [COUNT [FIRST [bnv-sim options...]]]   (default: 100 seeds from 1000)
# Example: scripts/simulate.sh 5000 1 --validators 7 --byzantine 2
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-100}
first=${2:-1000}
shift $(($# > 1 ? 2 : $#))

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target bnv-sim >/dev/null

jobs=$(nproc)
per=$(((count + jobs - 1) / jobs))
pids=()
for ((j = 0; j < jobs; j++)); do
  start=$((first + j * per))
  n=$((count - j * per))
  ((n > per)) && n=$per
  ((n <= 0)) && break
  build/sim/bnv-sim --seed "$start" --count "$n" --quiet "$@" >"build/simulate-$j.log" 2>&1 &
  pids+=($!)
done
status=0
for j in "${!pids[@]}"; do
  if ! wait "${pids[$j]}"; then status=1; fi
  cat "build/simulate-$j.log"
done
if ((status != 0)); then
  echo "simulation: an invariant broke (the FAILED line above gives the seed)" >&2
  exit 1
fi
echo "simulation: $count seeds from $first, every invariant held"
