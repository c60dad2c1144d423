#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the sanitizer build (build-asan/: Clang 19,
# AddressSanitizer and UndefinedBehaviorSanitizer, configured by
# scripts/run-tests.sh --sanitize), makes their seed corpora from valid library
# objects, and runs the targets as many at a time as there are cores, each for
# SECONDS seconds in one process of its own.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   (default: 60 seconds, every target)
# Each target's corpus grows in build-asan/corpus/<target>/ and its log is
# build-asan/logs/<target>.log. An input that crashes a target is kept in
# build-asan/crashes/<target>/, and the script then exits with status 1 after
# running the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
scripts/run-tests.sh --sanitize --configure-only
cmake --build build-asan --target bnv-fuzz-all -j"$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for bin in build-asan/fuzz/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi

rm -rf build-asan/seeds
build-asan/fuzz/bnv-fuzz-seeds build-asan/seeds
mkdir -p build-asan/logs

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
# One target: its exit status goes to build-asan/logs/<target>.status.
fuzz_one() {
  local t=$1 status=0
  mkdir -p "build-asan/corpus/$t" "build-asan/crashes/$t"
  local seeds=()
  [[ -d "build-asan/seeds/$t" ]] && seeds=("build-asan/seeds/$t")
  "build-asan/fuzz/fuzz_$t" "build-asan/corpus/$t" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-asan/crashes/$t/" >"build-asan/logs/$t.log" 2>&1 || status=$?
  echo "$status" >"build-asan/logs/$t.status"
}

parallel=$(nproc)
for t in "${targets[@]}"; do
  rm -f "build-asan/logs/$t.status"
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

failed=()
printf '%-22s %12s %8s %8s %8s\n' target executions cov ft corpus
for t in "${targets[@]}"; do
  log="build-asan/logs/$t.log"
  [[ "$(cat "build-asan/logs/$t.status" 2>/dev/null)" == 0 ]] || failed+=("$t")
  # libFuzzer's last status line: "#<runs> DONE cov: <c> ft: <f> corp: <n>/<size> ...".
  status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status")
  printf '%-22s %12s %8s %8s %8s\n' "$t" "${runs:--}" "${cov:--}" "${ft:--}" "${corp:--}"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in build-asan/crashes/, logs in build-asan/logs/)" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, ${parallel} at a time, no crash"
