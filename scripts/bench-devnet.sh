#!/usr/bin/env bash
# Throughput and finality latency of four validators on this machine, against
# the cryptographic bound measured in the same run. Not a test: it prints
# figures. Run it on a quiet machine.
#
#   scripts/bench-devnet.sh [RATE] [SECONDS]    offered load (default 1500/s for 20 s)
#
# For each sender suite (ML-DSA-65, then Winternitz one-time keys):
#   bound = the machine's transaction signature checks a second, all cores
#           (bnv-bench: the signatures of 1,000 transfers, one thread, times the
#           number of cores), divided by the checks each transaction costs the
#           four validators together: one each, when it enters its pool (blocks
#           of pooled transactions are not verified again);
#   then a fresh devnet of four validators, `bnv bench tx` at RATE for SECONDS,
#   and the ratio of finalized transactions a second to the bound.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rate=${1:-1500}
seconds=${2:-20}
build=${BNV_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap '"$root"/scripts/devnet.sh stop --dir "$work/devnet" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

if [[ ! -x $build/bench/bnv-bench || ! -x $build/cli/bnv || ! -x $build/daemon/node/bnvd ]]; then
  "$root"/scripts/install-deps.sh tests
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_BENCH=ON \
    -DBNV_BUILD_TOOL=ON -DBNV_BUILD_DAEMON=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target bnv-bench bnv-cli bnvd
fi
bnv=$build/cli/bnv
cores=$(nproc)
senders=$((rate * seconds))
(( senders <= 100000 )) || { echo "RATE x SECONDS is at most 100000" >&2; exit 2; }
echo "cpu: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), $cores cores"

# ns per transaction for the signatures alone, one thread, by suite label.
"$build/bench/bnv-bench" --benchmark_filter='BM_ValidateBlockVersusSignatures' \
  --benchmark_format=json --benchmark_out="$work/crypto.json" >/dev/null
signature_ns() {
  python3 -c 'import json,sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("label") == sys.argv[2]: print(b["signatures_ns_per_tx"])' "$work/crypto.json" "$1"
}

for suite in mldsa winternitz; do
  label=$([[ $suite == mldsa ]] && echo ML-DSA-65 || echo Winternitz)
  # ML-DSA-65 senders send many transfers each; a one-time key sends one.
  count=$([[ $suite == mldsa ]] && echo 500 || echo "$senders")
  "$bnv" bench accounts --suite "$suite" --count "$count" --seed-text bench-devnet \
    >"$work/accounts.json"
  "$root"/scripts/devnet.sh start 4 --dir "$work/devnet" --build-dir "$build" \
    --p2p-port 26100 --rpc-port 26545 --fund "$work/accounts.json" --rpc-rate 1000000 >/dev/null
  urls=http://127.0.0.1:26545,http://127.0.0.1:26546,http://127.0.0.1:26547,http://127.0.0.1:26548
  "$bnv" bench tx --rpc "$urls" --rate "$rate" --duration "$seconds" --suite "$suite" \
    --seed-text bench-devnet --accounts "$count" >"$work/load.json"
  "$root"/scripts/devnet.sh stop --dir "$work/devnet" >/dev/null
  python3 - "$work/load.json" "$(signature_ns "$label")" "$cores" "$label" <<'PY'
import json, sys
load = json.load(open(sys.argv[1]))
ns, cores, label = float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
checks_per_second = cores * 1e9 / ns
bound = checks_per_second / 4
tps = load["finalized_per_second"]
print(f"{label}: signature checks {checks_per_second:.0f}/s on {cores} cores, bound {bound:.0f} tx/s; "
      f"finalized {load['finalized']}/{load['sent']} at {tps:.1f} tx/s = {100 * tps / bound:.1f} % of the bound; "
      f"latency p50 {load['latency_ms']['p50']:.0f} ms, p99 {load['latency_ms']['p99']:.0f} ms")
PY
done
