#!/usr/bin/env bash
# A local network of bnvd validators on 127.0.0.1, for trying the node by hand.
#
#   scripts/devnet.sh start [N]   N validators (default 4): keys, a genesis with a
#                                 funded wallet, the validators in the background;
#                                 waits until each answers bnv_status, then prints
#                                 their RPC URLs and the wallet's key file
#   scripts/devnet.sh stop        ends them: SIGTERM, then SIGKILL after 15 s
#
# Options (before or after the command):
#   --dir DIR        the devnet folder (default ./devnet; env BNV_DEVNET_DIR)
#   --build-dir DIR  where bnv and bnvd are built (default the repository's build/;
#                    env BNV_BUILD_DIR); missing programs are built there
#   --p2p-port P     the first validator's peer port, the next ones follow (default 30100)
#   --rpc-port P     the first validator's RPC port, the next ones follow (default 8545)
#   --fund FILE      more accounts to fund, as bnv bench accounts prints them (repeatable)
#   --rpc-rate N     each validator's JSON-RPC requests a second per client (bnvd's
#                    default when not given)
#
# The folder holds validator-I.key (secret keys), wallet.key, genesis.json, and
# per validator data-I/ (its chain), node-I.log and node-I.pid. `start` refuses a
# folder whose validators still run; a stopped folder is started afresh (its keys,
# genesis and chains are replaced).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BNV_DEVNET_DIR:-devnet}
build=${BNV_BUILD_DIR:-$root/build}
p2p_base=30100
rpc_base=8545
command=""
count=4
funded=()
node_options=()

usage() {
  if [[ ${1:-2} -eq 0 ]]; then
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
  fi
  sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "devnet.sh: $*" >&2
  exit 1
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift 2 ;;
    --p2p-port) p2p_base=${2:?--p2p-port needs a port}; shift 2 ;;
    --rpc-port) rpc_base=${2:?--rpc-port needs a port}; shift 2 ;;
    --fund) funded+=(--accounts-file "$(cd "$(dirname "${2:?--fund needs a file}")" && pwd)/$(basename "$2")"); shift 2 ;;
    --rpc-rate) node_options+=(--rpc-rate "${2:?--rpc-rate needs a number}"); shift 2 ;;
    -h|--help) usage 0 ;;
    start|stop) [[ -z $command ]] || usage; command=$1; shift ;;
    *)
      [[ $command == start && $1 =~ ^[0-9]+$ ]] || usage
      count=$1; shift ;;
  esac
done
[[ -n $command ]] || usage
[[ $count -ge 1 && $count -le 64 ]] || die "between 1 and 64 validators"
for port in "$p2p_base" "$rpc_base"; do
  [[ $port =~ ^[0-9]+$ && $port -ge 1024 && $((port + count)) -le 65536 ]] ||
    die "port $port: a number from 1024 with room for $count validators"
done
if (( p2p_base < rpc_base + count && rpc_base < p2p_base + count )); then
  die "the peer ports and the RPC ports overlap"
fi

# Relative folders are taken from where the script was called.
if [[ $command == stop && ! -d $dir ]]; then
  echo "devnet.sh: no devnet folder $dir" >&2
  exit 0
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[[ $build = /* ]] || build=$PWD/$build

# The pids recorded in the folder whose processes still run.
running_pids() {
  local file pid
  for file in "$dir"/node-*.pid; do
    [[ -f $file ]] || continue
    pid=$(<"$file")
    # A recorded pid that now names another program is not ours to signal, and
    # one that has ended but is not reaped yet (state Z) no longer runs.
    [[ $pid =~ ^[0-9]+$ ]] && [[ $(cat "/proc/$pid/comm" 2>/dev/null) == bnvd ]] &&
      [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) != Z ]] && echo "$pid"
  done
  return 0
}

stop_all() {
  local pids pid waited=0
  pids=$(running_pids)
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  while [[ -n $(running_pids) && $waited -lt 150 ]]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  for pid in $(running_pids); do
    echo "devnet.sh: pid $pid ignored SIGTERM for 15 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -f "$dir"/node-*.pid
}

if [[ $command == stop ]]; then
  stop_all
  echo "devnet in $dir stopped"
  exit 0
fi

[[ -z $(running_pids) ]] || die "validators of $dir still run (scripts/devnet.sh stop --dir $dir)"

# ---- the programs -----------------------------------------------------------

find_program() {
  find "$build" -type f -name "$1" -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1
}
bnv=$(find_program bnv)
bnvd=$(find_program bnvd)
if [[ -z $bnv || -z $bnvd ]]; then
  echo "devnet.sh: building bnv and bnvd in $build" >&2
  "$root"/scripts/install-deps.sh tests >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_TOOL=ON \
    -DBNV_BUILD_DAEMON=ON -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF \
    -DBNV_BUILD_EXAMPLES=OFF >&2
  cmake --build "$build" --target bnv-cli bnvd -j"$(nproc)" >&2
  bnv=$(find_program bnv)
  bnvd=$(find_program bnvd)
  [[ -n $bnv && -n $bnvd ]] || die "no bnv or bnvd in $build after the build"
fi

# ---- keys and genesis --------------------------------------------------------

# The "key": "value" of a JSON text (one string member).
json_string() {
  sed -n "s/.*\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" | head -n 1
}

rm -rf "$dir"/data-* "$dir"/node-*.log "$dir"/validator-*.key "$dir"/validator-*.json \
  "$dir"/wallet.key "$dir"/wallet.json "$dir"/genesis.json
for ((i = 0; i < count; i++)); do
  "$bnv" mldsa keygen --set ML-DSA-65 --secret-key-out "$dir/validator-$i.key" \
    >"$dir/validator-$i.json"
done
"$bnv" mldsa keygen --set ML-DSA-65 --secret-key-out "$dir/wallet.key" >"$dir/wallet.json"

# The account address of an ML-DSA-65 key record (what bnv mldsa keygen prints).
address_of() {
  "$bnv" address --mldsa-key "$1" | json_string address
}
addresses=()
validators=()
for ((i = 0; i < count; i++)); do
  addresses+=("$(address_of "$dir/validator-$i.json")")
  validators+=(--validator "$dir/validator-$i.json:20000")
done
wallet=$(address_of "$dir/wallet.json")

# Each validator stakes 20,000 BNV; the wallet holds 1,000,000 BNV.
"$bnv" chain genesis --chain-id brennovale-devnet "${validators[@]}" \
  --account "$wallet:1000000" "${funded[@]}" >"$dir/genesis.json" ||
  die "bnv chain genesis failed"

# ---- the validators ----------------------------------------------------------

for ((i = 0; i < count; i++)); do
  args=(--genesis "$dir/genesis.json" --key "$dir/validator-$i.key" --data-dir "$dir/data-$i"
        --listen "127.0.0.1:$((p2p_base + i))" --rpc "127.0.0.1:$((rpc_base + i))"
        "${node_options[@]}")
  for ((j = 0; j < count; j++)); do
    [[ $j -eq $i ]] || args+=(--peer "${addresses[j]}@127.0.0.1:$((p2p_base + j))")
  done
  nohup "$bnvd" "${args[@]}" </dev/null >"$dir/node-$i.log" 2>&1 &
  echo $! >"$dir/node-$i.pid"
done

# One JSON-RPC call over bash's /dev/tcp (no HTTP client needed): the answer's body.
rpc_call() {
  local port=$1 body=$2 answer
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'POST / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "$port" "${#body}" "$body" >&3
  answer=$(timeout 5 cat <&3) || true
  exec 3<&-
  printf '%s' "${answer#*$'\r\n\r\n'}"
}

# Each validator must answer bnv_status within 60 s (a first start builds
# nothing, but four validators share the machine's cores).
for ((i = 0; i < count; i++)); do
  port=$((rpc_base + i))
  for ((tries = 0; ; tries++)); do
    if ! kill -0 "$(<"$dir/node-$i.pid")" 2>/dev/null; then
      tail -n 20 "$dir/node-$i.log" >&2
      stop_all
      die "validator $i ended; its log is $dir/node-$i.log"
    fi
    status=$(rpc_call "$port" '{"jsonrpc":"2.0","id":1,"method":"bnv_status","params":[]}' \
               2>/dev/null || true)
    [[ $status == *'"result"'* ]] && break
    if [[ $tries -ge 600 ]]; then
      tail -n 20 "$dir/node-$i.log" >&2
      stop_all
      die "validator $i does not answer bnv_status on 127.0.0.1:$port"
    fi
    sleep 0.1
  done
done

echo "devnet of $count validators in $dir (logs: $dir/node-I.log)"
for ((i = 0; i < count; i++)); do
  echo "validator $i: ${addresses[i]} rpc http://127.0.0.1:$((rpc_base + i))"
done
echo "funded wallet key: $dir/wallet.key ($wallet, 1000000 BNV)"
echo "stop with: scripts/devnet.sh stop --dir $dir"
