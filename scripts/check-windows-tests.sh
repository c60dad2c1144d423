#!/usr/bin/env bash
# Cross-builds the library's tests and examples for 64-bit Windows with MinGW-w64
# (GoogleTest from the sources of Debian's googletest package) and runs them
# under wine through CTest; the tests run every backend the processor has in one
# process. Shares build-win64/ and its wine prefix with check-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for p in g++-mingw-w64-x86-64 wine wine64 cmake make googletest; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [[ ${#need[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBNV_BUILD_TESTS=ON -DBNV_BUILD_EXAMPLES=ON -DBNV_BUILD_BENCH=OFF \
  -DBNV_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
cmake --build build-win64 -j"$(nproc)"

export WINEPREFIX="$PWD/build-win64/wineprefix" WINEDEBUG=-all
unset DISPLAY
# wine's helper processes would inherit CTest's output pipes and hold every test
# open until wineserver exits; a persistent server started here first, with its
# helpers, keeps them away from those pipes. The first run makes the prefix.
wine cmd /c exit </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
(wineserver -p && wine cmd /c exit) </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir build-win64 --output-on-failure --no-tests=error -j"$(nproc)"
