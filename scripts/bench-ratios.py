#!/usr/bin/env python3
"""Benchmark figures as same-run ratios against OpenSSL's SHA3-256 of 51 bytes.

Runs build/bench/bnv-bench in short rounds, each timing the OpenSSL yardstick and
then one family's benchmarks, and prints per benchmark the median CPU time, the
median of the per-round ratios to the yardstick, and that ratio scaled to a reference yardstick
figure, so that figures taken on another day, or while the machine is in a slower
state, compare:

    scripts/bench-ratios.py ml-kem [--rounds 9] [--reference-ns 381]
    scripts/bench-ratios.py ml-dsa [--backend 2]
    scripts/bench-ratios.py slh-dsa
    scripts/bench-ratios.py keccak      # the permutations and chain steps per backend
    scripts/bench-ratios.py sha2        # SHA-2 one stream and many messages per backend

Where the peer's figures are known (µs, measured beside a yardstick of the
reference figure), it also prints peer / ours: above 1 this library is faster.
"""
import argparse
import json
import statistics
import subprocess
import sys

YARDSTICK = "BM_OpenSSL_Sha3_256_51Bytes"

def peer_table(prefix, table):
    """{"<prefix><op>/<set>": µs} from {set: {op: µs}}: the benchmarks' own names."""
    return {f"{prefix}{op}/{name}": us for name, ops in table.items() for op, us in ops.items()}


# Peer figures in µs beside a 381 ns yardstick, keyed by the benchmark's name.
PEERS = {
    "ml-dsa": peer_table("BM_MlDsa", {
        "44": {"KeyGen": 23.8, "SignHedged": 74.6, "Verify": 22.7},
        "65": {"KeyGen": 46.4, "SignHedged": 139.0, "Verify": 40.8},
        "87": {"KeyGen": 62.7, "SignHedged": 125.0, "Verify": 64.1},
    }),
    "ml-kem": peer_table("BM_MlKem", {
        "512": {"KeyGen": 4.5, "Encaps": 4.8, "Decaps": 5.3},
        "768": {"KeyGen": 7.6, "Encaps": 7.5, "Decaps": 8.2},
        "1024": {"KeyGen": 11.1, "Encaps": 10.9, "Decaps": 11.9},
    }),
    "slh-dsa": peer_table("BM_SlhDsa", {
        "Shake_128s": {"Verify": 217, "Sign": 142e3},
        "Shake_128f": {"Verify": 534, "Sign": 6.9e3},
        "Shake_256f": {"Verify": 1199, "Sign": 28.6e3},
        "Sha2_128s": {"Verify": 208, "Sign": 114e3},
        "Sha2_128f": {"Verify": 498, "Sign": 5.0e3},
        "Sha2_256f": {"Verify": 976, "Sign": 24.4e3},
    }),
}


# Families without peer figures: the kernels themselves.
PEERS["keccak"] = {}
PEERS["sha2"] = {}


def family_filter(family, backend):
    if family == "keccak":
        return "BM_(Permutation_Single/(dispatched|portable|bmi2)|Permutation_Lanes|ChainSteps_Lanes|KeccakF1600)"
    if family == "sha2":
        return "BM_(Sha2BlocksMany|Sha256Compress)"
    if family == "ml-dsa":
        return f"BM_MlDsa.*/{backend}$"
    if family == "ml-kem":
        return "BM_MlKem(KeyGen|Encaps|Decaps)/"
    return "BM_SlhDsa(Sign|Verify)/(Sha2|Shake)_(128s|128f|256f)$"


def one_round(bench, pattern, min_time):
    out = subprocess.run(
        [bench, f"--benchmark_filter={YARDSTICK}$|{pattern}",
         f"--benchmark_min_time={min_time}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times[b["name"]] = b["cpu_time"] * scale  # µs
    return times


def peer_key(name):
    # BM_MlDsaVerify/65/2 -> BM_MlDsaVerify/65
    parts = name.split("/")
    return "/".join(parts[:2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("family", choices=sorted(PEERS))
    ap.add_argument("--bench", default="build/bench/bnv-bench")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--backend", default="2", help="ML-DSA backend: 0, 1 or 2")
    ap.add_argument("--min-time", default="0.1")
    ap.add_argument("--reference-ns", type=float, default=381.0)
    args = ap.parse_args()

    pattern = family_filter(args.family, args.backend)
    rounds = [one_round(args.bench, pattern, args.min_time) for _ in range(args.rounds)]
    yard = [r[YARDSTICK] for r in rounds]
    print(f"yardstick median {statistics.median(yard) * 1e3:.0f} ns "
          f"(range {min(yard) * 1e3:.0f}-{max(yard) * 1e3:.0f}), {args.rounds} rounds")
    print(f"{'benchmark':40} {'median µs':>10} {'ratio':>10} {'scaled µs':>10} {'peer µs':>9} "
          f"{'peer/ours':>9}")
    peers = PEERS[args.family]
    for name in sorted(k for k in rounds[0] if k != YARDSTICK):
        ratios = [r[name] / r[YARDSTICK] for r in rounds if name in r]
        ratio = statistics.median(ratios)
        scaled = ratio * args.reference_ns * 1e-3
        peer = peers.get(peer_key(name))
        peer_text = f"{peer:9.1f} {peer / scaled:8.2f}x" if peer else ""
        print(f"{name:40} {statistics.median(r[name] for r in rounds):10.1f} {ratio:10.4g} "
              f"{scaled:10.1f} {peer_text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
