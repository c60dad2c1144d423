#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Usage: scripts/install-deps.sh [node|tests|ct|ct-msan|fuzz|tools|windows]   (default: tests)
#   ct:    the tests' packages and valgrind, for the constant-time check
#   ct-msan: Clang 19 with its MemorySanitizer runtime and LLVM's symbolizer, for the
#          constant-time check under MemorySanitizer (it needs no GoogleTest)
#   fuzz:  Clang 19 with its libFuzzer and sanitizer runtimes, for fuzz/ (and the
#          daemon's network libraries)
#   tools: the Unicode Character Database that tools/gen_unicode_printable.py reads
#   windows: MinGW-w64 and wine, for scripts/check-windows.sh (the cross-built node and tool)
set -euo pipefail

# nlohmann-json: the JSON records library (bnv::json) under the bnv tool.
packages=(cmake g++ make nlohmann-json3-dev)
case "${1:-tests}" in
  node) ;;
  # Test and benchmark frameworks; OpenSSL as the benchmarks' reference point and
  # the daemon's link cipher; Asio, RocksDB and cpp-httplib for the daemon's peer
  # network, store and JSON-RPC server, and cpp-httplib for the tool's node
  # commands; pkg-config, through which the build finds RocksDB and cpp-httplib.
  tests) packages+=(libgtest-dev libbenchmark-dev libssl-dev libasio-dev librocksdb-dev
                    libcpp-httplib-dev pkg-config) ;;
  # valgrind's memcheck and its header valgrind/memcheck.h, for the constant-time check.
  ct) packages+=(libgtest-dev libbenchmark-dev libssl-dev valgrind) ;;
  ct-msan) packages+=(clang-19 libclang-rt-19-dev llvm-19) ;;
  # The daemon's libraries, whose frame decoder, handshake and request reader are fuzzed.
  fuzz) packages+=(clang-19 libclang-rt-19-dev libssl-dev libasio-dev librocksdb-dev
                   libcpp-httplib-dev pkg-config) ;;
  tools) packages+=(python3 unicode-data) ;;
  windows) packages+=(g++-mingw-w64-x86-64 wine wine64) ;;
  *) echo "install-deps.sh: unknown set '$1'" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "Not root: install these packages first (apt-get install ${missing[*]})." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
