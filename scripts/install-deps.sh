#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Usage: scripts/install-deps.sh [node|tests|ct]   (default: tests)
set -euo pipefail

packages=(cmake g++ make)
if [[ "${1:-tests}" != "node" ]]; then
  # Test and benchmark frameworks; OpenSSL only as the benchmarks' reference point.
  packages+=(libgtest-dev libbenchmark-dev libssl-dev)
fi
if [[ "${1:-tests}" == "ct" ]]; then
  # valgrind's memcheck and its header valgrind/memcheck.h, for the constant-time check.
  packages+=(valgrind)
fi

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
