#!/usr/bin/env bash
# Cross-builds the node for 64-bit Windows (MinGW-w64) and runs it under wine:
# its report must equal the golden report byte for byte (LF line ends, the
# Windows path of the data folder), and the folder must exist afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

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
cmake --build build-win64 --target bnv-node -j"$(nproc)"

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
