#!/usr/bin/env bash
# The library as its users get it. Builds and installs it static and shared, then
# builds and runs a consumer (tests/package) against each installation through
# find_package and through pkg-config, and once more through add_subdirectory;
# checks that the shared library exports the public interface only and that the
# installed programs (the node, the bnv tool) start; and builds the Debian package
# (cpack -G DEB), checks that apt accepts it and that the programs and a consumer
# work from its contents.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for p in cmake g++ make nlohmann-json3-dev pkg-config dpkg-dev file binutils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [[ ${#need[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

jobs=-j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { printf '== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

# The version the build gives the library, its package and its SONAME.
version=$(sed -n 's/^project(brennovale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version in CMakeLists.txt"

# The installed bnv tool names the library's version.
check_tool() {
  [[ $("$1" --version) == "bnv $version" ]] || fail "$1 --version"
}

# The node's report with the data folder that LOCALAPPDATA gives, as run-node does.
check_node() {
  local node=$1
  local base="$work/appdata" golden expected
  golden=$(<tests/data/node_report.golden)
  expected="${golden%%@CHAIN_DIR@*}\"$base/Brennovale/Brennovale chain\"${golden#*@CHAIN_DIR@}"
  diff <(printf '%s\n' "$expected") <(LOCALAPPDATA="$base" "$node" </dev/null) \
    || fail "$node: report differs from the golden report"
}

# find_package and pkg-config consumers of the installation at $1, whose library
# is $2 (static or shared); $3 names the run.
check_consumers() {
  local prefix=$1 kind=$2
  local out="$work/consumer-$3"
  cmake -S tests/package -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out/cmake" "$jobs" >/dev/null
  "$out/cmake/consumer" || fail "$kind consumer through find_package"

  ! grep -q 'INTERFACE_COMPILE_DEFINITIONS' "$prefix"/lib/cmake/bnv/bnvTargets*.cmake \
    || fail "the exported target hands compile definitions to its consumers"

  local pc_flags=(--cflags --libs)
  [[ $kind == static ]] && pc_flags+=(--static)
  # shellcheck disable=SC2046
  g++ -std=c++23 -O1 tests/package/consumer.cpp -o "$out/pkg-config-consumer" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "${pc_flags[@]}" bnv)
  LD_LIBRARY_PATH="$prefix/lib" "$out/pkg-config-consumer" \
    || fail "$kind consumer through pkg-config"
  if [[ $kind == static ]]; then
    ! readelf -d "$out/pkg-config-consumer" | grep -q 'libbnv' || fail "static consumer needs libbnv.so"
  else
    readelf -d "$out/cmake/consumer" | grep -q "NEEDED.*libbnv\\.so\\.$major\\]" \
      || fail "shared consumer does not load libbnv.so.$major"
    [[ $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion bnv) == "$version" ]] \
      || fail "pkg-config gives another version than $version"
  fi
}

step "static library: build, install, consumers"
cmake -S . -B build-package-static -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DBNV_BUILD_TOOL=ON -DBNV_BUILD_DAEMON=OFF -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF \
  -DBNV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-package-static "$jobs" >/dev/null
cmake --install build-package-static --prefix "$work/static" >/dev/null
[[ -f "$work/static/lib/libbnv.a" ]] || fail "no libbnv.a installed"
check_consumers "$work/static" static static-install
check_node "$work/static/bin/bnv-node"
check_tool "$work/static/bin/bnv"

step "shared library: build, install, exported symbols, RUNPATH, consumers"
cmake -S . -B build-package-shared -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DBNV_BUILD_TOOL=ON -DBNV_BUILD_DAEMON=OFF -DBNV_BUILD_TESTS=OFF -DBNV_BUILD_BENCH=OFF \
  -DBNV_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-package-shared "$jobs" >/dev/null
cmake --install build-package-shared --prefix "$work/shared" >/dev/null
lib="$work/shared/lib/libbnv.so.$version"
[[ -f $lib && $(readlink "$work/shared/lib/libbnv.so.$major") == "libbnv.so.$version" ]] \
  || fail "libbnv.so.$version with its SONAME link is not installed"
readelf -d "$lib" | grep -q "SONAME.*libbnv\\.so\\.$major\\]" || fail "SONAME is not libbnv.so.$major"
# Every exported symbol carries the interface's version node.
functions=$(objdump -T "$lib" | grep -c ' DF .*\.text' || true)
versioned=$(objdump -T "$lib" | grep ' DF .*\.text' | grep -c " BNV_$major " || true)
[[ $functions -gt 0 && $functions -eq $versioned ]] \
  || fail "$((functions - versioned)) exported functions lack the version node BNV_$major"
# (The version node is itself an absolute symbol, type A, and no function.)
exported=$(nm -D --defined-only -C "$lib" | awk '$2 != "A" { $1 = ""; $2 = ""; print }')
internal=$(grep -c -v -E '^  ((vtable|typeinfo|typeinfo name) for )?bnv::' <<<"$exported" || true)
crypto=$(grep -c 'bnv::crypto' <<<"$exported" || true)
printf '%s exported symbols, %s outside namespace bnv, %s of bnv::crypto\n' \
  "$(wc -l <<<"$exported")" "$internal" "$crypto"
[[ $internal -eq 0 && $crypto -eq 0 ]] || fail "libbnv exports more than its public interface"
# A program that holds a public class by its base needs the class's vtable.
grep -q -E '^  vtable for bnv::bft::LedgerApp(@|$)' <<<"$exported" \
  || fail "libbnv does not export the vtables of its public classes"
readelf -d "$work/shared/bin/bnv-node" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' \
  || fail "the installed node has no RUNPATH to ../lib"
readelf -d "$work/shared/bin/bnv" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' \
  || fail "the installed bnv tool has no RUNPATH to ../lib"
check_node "$work/shared/bin/bnv-node"
check_tool "$work/shared/bin/bnv"
check_consumers "$work/shared" shared shared-install

step "add_subdirectory: no tests, no packages looked for, nothing in the parent's cache"
cmake -S tests/package -B "$work/subdirectory" -DBNV_SOURCE_DIR="$PWD" >/dev/null
cache="$work/subdirectory/CMakeCache.txt"
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$cache" || fail "CMAKE_BUILD_TYPE written into the parent's cache"
! grep -q '^BUILD_SHARED_LIBS:' "$cache" || fail "BUILD_SHARED_LIBS written into the parent's cache"
grep -q '^BNV_BUILD_TESTS:BOOL=OFF$' "$cache" || fail "tests are on under add_subdirectory"
! grep -q -i '^GTest_DIR\|^benchmark_DIR' "$cache" || fail "test packages looked for"
cmake --build "$work/subdirectory" "$jobs" >/dev/null
"$work/subdirectory/consumer" || fail "consumer through add_subdirectory"

step "Debian package"
(cd build-package-shared && cpack -G DEB >/dev/null)
deb=$(ls build-package-shared/bnv_"$version"_*.deb)
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'
apt-get install --simulate --no-install-recommends "./$deb" >/dev/null \
  || fail "apt does not accept $deb"
dpkg-deb -x "$deb" "$work/deb"
for f in "usr/lib/libbnv.so.$version" usr/include/bnv/lib.hpp usr/include/bnv/export.hpp \
  usr/lib/cmake/bnv/bnvConfig.cmake usr/lib/pkgconfig/bnv.pc usr/bin/bnv-node usr/bin/bnv; do
  [[ -e "$work/deb/$f" ]] || fail "$deb lacks /$f"
done
check_node "$work/deb/usr/bin/bnv-node"
check_tool "$work/deb/usr/bin/bnv"
check_consumers "$work/deb/usr" shared debian-package
echo "package checks passed"
