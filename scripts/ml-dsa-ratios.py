#!/usr/bin/env python3
"""ML-DSA speed as same-run ratios against OpenSSL's SHA3-256 of 51 bytes.

Runs build/bench/bnv-bench in short alternating rounds (the OpenSSL yardstick and
the ML-DSA benchmarks of one backend in each round), and prints per operation the
median CPU time and the median of the per-round ratios to the yardstick, scaled to
a reference yardstick figure so that figures taken on another day compare:

    scripts/ml-dsa-ratios.py [--rounds 9] [--backend 2] [--reference-ns 381]

With --peer 'set op us ...' figures (µs at the reference yardstick), it also
prints peer / ours.
"""
import argparse
import json
import statistics
import subprocess
import sys

YARDSTICK = "BM_OpenSSL_Sha3_256_51Bytes"

# Peer figures (µs) measured beside a 381 ns yardstick: keygen, hedged sign, verify.
PEER = {
    "44": {"KeyGen": 23.8, "SignHedged": 74.6, "Verify": 22.7},
    "65": {"KeyGen": 46.4, "SignHedged": 139.0, "Verify": 40.8},
    "87": {"KeyGen": 62.7, "SignHedged": 125.0, "Verify": 64.1},
}


def one_round(bench, backend, min_time):
    pattern = f"{YARDSTICK}$|BM_MlDsa.*/{backend}$"
    out = subprocess.run(
        [bench, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times[b["name"]] = b["cpu_time"] * scale  # µs
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/bench/bnv-bench")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--backend", default="2")
    ap.add_argument("--min-time", default="0.1")
    ap.add_argument("--reference-ns", type=float, default=381.0)
    args = ap.parse_args()

    rounds = [one_round(args.bench, args.backend, args.min_time) for _ in range(args.rounds)]
    yard = [r[YARDSTICK] for r in rounds]
    print(f"yardstick median {statistics.median(yard) * 1e3:.0f} ns "
          f"(range {min(yard) * 1e3:.0f}-{max(yard) * 1e3:.0f}), {args.rounds} rounds")
    print(f"{'benchmark':40} {'median µs':>10} {'scaled µs':>10} {'peer µs':>8} {'peer/ours':>9}")
    for name in sorted(k for k in rounds[0] if k != YARDSTICK):
        ratios = [r[name] / r[YARDSTICK] for r in rounds if name in r]
        scaled = statistics.median(ratios) * args.reference_ns * 1e-3
        # BM_MlDsaVerify/65/2 -> op Verify, set 65
        op, set_name = name[len("BM_MlDsa"):].split("/")[:2]
        peer = PEER.get(set_name, {}).get(op)
        peer_text = f"{peer:8.1f} {peer / scaled:8.2f}x" if peer else ""
        print(f"{name:40} {statistics.median(r[name] for r in rounds):10.1f} {scaled:10.1f} "
              f"{peer_text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
