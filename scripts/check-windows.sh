#!/usr/bin/env bash
# Cross-builds the node and the bnv tool for 64-bit Windows (MinGW-w64) and runs
# them under wine: the node's report must equal the golden report byte for byte
# (LF line ends, the Windows path of the data folder), and the folder must exist
# afterwards; the tool must give the genesis beacon and a key pair that signs
# and verifies.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
# A check that fails names its line and command (grep -q and cmp -s print nothing).
trap 'rc=$?; echo "check-windows.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $rc" >&2' ERR

need=()
for p in g++-mingw-w64-x86-64 wine wine64 cmake make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [[ ${#need[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF -DBNV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-win64 --target bnv-node bnv-cli -j"$(nproc)"

work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$PWD/build-win64/wineprefix" WINEDEBUG=-all
unset DISPLAY
# wine replaces LOCALAPPDATA with its own value; set it inside the Windows side.
wine cmd /c "set LOCALAPPDATA=Z:${work//\//\\}&& build-win64\\src\\main\\bnv-node.exe" \
  </dev/null >"$work/out.txt"

expected_dir="\"Z:${work//\//\\\\}\\\\Brennovale\\\\Brennovale chain\""
golden=$(<tests/data/node_report.golden)
expected="${golden%%@CHAIN_DIR@*}${expected_dir}${golden#*@CHAIN_DIR@}"
if ! diff <(printf '%s\n' "$expected") "$work/out.txt"; then
  echo "Windows node report differs from the golden report" >&2
  exit 1
fi
[[ -d "$work/Brennovale/Brennovale chain" ]] || { echo "data folder not created" >&2; exit 1; }
echo "Windows node: report identical, data folder created"

# The tool: a smoke test of hashing, the beacon, the one-time key pair and the exit
# statuses.
bnv_exe="$PWD/build-win64/cli/bnv.exe"
golden_beacon="$PWD/tests/data/genesis_beacon.json"
bnv() { wine "$bnv_exe" "$@"; }
(
  cd "$work"
  bnv vdf evaluate --seed-text genesis_seed_entropy --iterations 1000 --interval 100 \
    </dev/null >beacon.json
  diff "$golden_beacon" beacon.json
  bnv hash sha3-256 --text abc </dev/null >hash.json
  grep -q '"digest": "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"' hash.json
  printf abc | bnv hash keccak256 >hash.json
  grep -q '"digest": "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"' hash.json
  bnv keypair new --seed-out alice.seed </dev/null >alice.json
  public_key=$(sed -n 's/^  "public_key": "\([0-9a-f]*\)"$/\1/p' alice.json)
  bnv keypair sign --seed alice.seed --text hello </dev/null >signature.json
  bnv keypair verify --public-key "$public_key" --text hello <signature.json >/dev/null
  status=0
  bnv keypair verify --public-key "$public_key" --text other <signature.json >/dev/null || status=$?
  [[ $status -eq 1 ]] || { echo "a false verification gave exit status $status" >&2; exit 1; }
  status=0
  bnv keypair sign --seed alice.seed </dev/null 2>/dev/null || status=$?
  [[ $status -eq 2 ]] || { echo "a usage error gave exit status $status" >&2; exit 1; }
  # The seed file recorded its digest: the same one signs again, another is refused.
  bnv keypair sign --seed alice.seed --text hello </dev/null >again.json
  cmp -s signature.json again.json
  status=0
  bnv keypair sign --seed alice.seed --text other </dev/null >/dev/null 2>&1 || status=$?
  [[ $status -eq 1 ]] || { echo "a second digest gave exit status $status" >&2; exit 1; }
  # The tree signer's lock, replacement and ratchet.
  bnv tree new --state t.tree </dev/null >/dev/null
  for leaf in 0 1; do
    bnv tree sign --state t.tree --text "m$leaf" </dev/null >tree.json
    grep -q "\"leaf_index\": $leaf" tree.json || { echo "tree: not leaf $leaf" >&2; exit 1; }
  done
  bnv tree ratchet --state t.tree </dev/null >tree.json
  grep -q '"epoch": 1' tree.json || { echo "tree ratchet: not epoch 1" >&2; exit 1; }
  bnv tree sign --state t.tree --text after </dev/null >tree.json
  grep -q '"leaf_index": 0' tree.json || { echo "tree: epoch 1 did not start at leaf 0" >&2; exit 1; }
  if compgen -G 't.tree.*.tmp' >/dev/null; then echo "tree: temporary file left" >&2; exit 1; fi
)
echo "Windows tool: hashes and genesis beacon right, key pair signs and verifies, exit statuses 0/1/2;"
echo "  one-time seed records its digest; tree signs, ratchets and signs again"
