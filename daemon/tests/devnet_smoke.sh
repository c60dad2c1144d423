#!/usr/bin/env bash
# scripts/devnet.sh end to end: four validators start, a transfer made with the
# tool finalizes and moves the balance, and stop ends every validator.
# Usage: devnet_smoke.sh DEVNET_SCRIPT BUILD_DIR
set -euo pipefail
devnet=$1
build=$2
bnv=$build/cli/bnv
dir=$(mktemp -d "${TMPDIR:-/tmp}/bnv-devnet-XXXXXX")
trap '"$devnet" stop --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

fail() {
  echo "devnet_smoke: $*" >&2
  tail -n 15 "$dir"/node-*.log >&2 || true
  exit 1
}

# Ports below the ephemeral range, drawn so that runs beside each other rarely meet.
p2p=$((20000 + RANDOM % 100 * 100))
rpc=$((p2p + 50))
"$devnet" start 4 --dir "$dir" --build-dir "$build" --p2p-port "$p2p" --rpc-port "$rpc" \
  >"$dir/start.out" || fail "start failed"
cat "$dir/start.out"
url=$(sed -n 's/^validator 1: .* rpc \(http:[^ ]*\)$/\1/p' "$dir/start.out")
[[ -n $url ]] || fail "no RPC URL printed for validator 1"
pids=$(cat "$dir"/node-*.pid)
[[ $(wc -w <<<"$pids") -eq 4 ]] || fail "not four pid files"

# A fresh recipient: 40 hex digits written as an address.
recipient=$("$bnv" address --digits 5eed5eed5eed5eed5eed5eed5eed5eed5eed0001 |
  sed -n 's/.*"address": *"\([^"]*\)".*/\1/p')
"$bnv" tx transfer --from "$dir/wallet.key" --to "$recipient" --amount 1.5 --wait 60 \
  --rpc "$url" >"$dir/transfer.out" || fail "transfer failed: $(cat "$dir/transfer.out")"
grep -q '"status": "finalized"' "$dir/transfer.out" || fail "transfer not finalized"
"$bnv" chain account --address "$recipient" --rpc "$url" >"$dir/account.out" ||
  fail "no account answer"
grep -q '"balance": 150000000,' "$dir/account.out" ||
  fail "recipient balance is not 1.5 BNV: $(cat "$dir/account.out")"

"$devnet" stop --dir "$dir" || fail "stop failed"
for pid in $pids; do
  state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || true)
  if [[ -n $state && $state != Z ]]; then fail "validator pid $pid still runs after stop"; fi
done
grep -q '^info stopped' "$dir"/node-0.log || fail "validator 0 did not stop cleanly"
echo "devnet_smoke: passed"
