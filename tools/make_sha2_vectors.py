#!/usr/bin/env python3
"""Writes the SHA-2 known-answer files of tests/data from the published vectors.

Usage: tools/make_sha2_vectors.py ../shared/vectors
The SHA-2 and HMAC values are copied from the NIST CAVP files (trimmed). MGF1 has
no published vectors; its file is computed here with Python's hashlib, an
implementation independent of the project's.
"""
import hashlib
import sys
from pathlib import Path


def rsp_records(path):
    """Yields (section, record) for every record of a CAVP .rsp file."""
    section, rec = '', {}
    for line in open(path):
        line = line.strip()
        if line.startswith('[') and line.endswith(']'):
            if rec:
                yield section, rec
                rec = {}
            section = line[1:-1].replace(' ', '')
            continue
        if not line or line.startswith('#'):
            if rec:
                yield section, rec
                rec = {}
            continue
        k, _, v = line.partition('=')
        rec[k.strip()] = v.strip()
    if rec:
        yield section, rec


def message(rec):
    return '' if int(rec['Len']) == 0 else rec['Msg'].lower()


def mgf1(hash_name, seed, length):
    out = b''
    counter = 0
    while len(out) < length:
        out += hashlib.new(hash_name, seed + counter.to_bytes(4, 'big')).digest()
        counter += 1
    return out[:length]


def main(src):
    src = Path(src) / 'sha2'
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    out.mkdir(parents=True, exist_ok=True)

    with open(out / 'sha2.txt', 'w') as f:
        f.write('# NIST CAVP SHA-2 byte-oriented vectors (SHAVS, CAVS 11.x): all ShortMsg\n'
                '# records, every 16th LongMsg record.\n')
        for name, stem in (('SHA-256', 'SHA256'), ('SHA-512', 'SHA512')):
            f.write(f'\n[{name}]\n')
            for _, r in rsp_records(src / 'cavp' / f'{stem}ShortMsg.rsp'):
                if 'Len' in r:
                    f.write(f"msg = {message(r)}\nmd = {r['MD'].lower()}\n\n")
            longs = [r for _, r in rsp_records(src / 'cavp' / f'{stem}LongMsg.rsp') if 'Len' in r]
            for r in longs[::16]:
                f.write(f"msg = {message(r)}\nmd = {r['MD'].lower()}\n\n")

    with open(out / 'sha2_monte.txt', 'w') as f:
        f.write('# NIST CAVP SHA-2 Monte Carlo vectors (SHAVS): the first 10 checkpoints, each\n'
                '# written as the seed it starts from (the previous checkpoint) and its MD.\n')
        for name, stem in (('SHA-256', 'SHA256'), ('SHA-512', 'SHA512')):
            f.write(f'\n[{name}]\n')
            recs = [r for _, r in rsp_records(src / 'cavp' / f'{stem}Monte.rsp')]
            seed = next(r['Seed'] for r in recs if 'Seed' in r)
            for r in [r for r in recs if 'MD' in r][:10]:
                f.write(f"seed = {seed.lower()}\nmd = {r['MD'].lower()}\n\n")
                seed = r['MD']

    with open(out / 'sha2_hmac.txt', 'w') as f:
        f.write('# NIST CAVP HMAC vectors (HMACVS, CAVS 11.0, HMAC.rsp): for SHA-256 ([L=32])\n'
                '# and SHA-512 ([L=64]) the first record of every key length and tag length.\n'
                '# Keys are shorter than, equal to and longer than the block; tags are\n'
                '# truncated to Tlen bytes.\n')
        seen = set()
        names = {'L=32': 'HMAC-SHA-256', 'L=64': 'HMAC-SHA-512'}
        current = None
        for section, r in rsp_records(src / 'hmac-cavp' / 'HMAC.rsp'):
            if section not in names or (section, r['Klen'], r['Tlen']) in seen:
                continue
            seen.add((section, r['Klen'], r['Tlen']))
            if current != section:
                f.write(f'\n[{names[section]}]\n')
                current = section
            f.write(f"key = {r['Key'].lower()}\nmsg = {r['Msg'].lower()}\n"
                    f"mac = {r['Mac'].lower()}\n\n")

    with open(out / 'sha2_mgf1.txt', 'w') as f:
        f.write('# MGF1 (RFC 8017, B.2.1) computed with Python hashlib by\n'
                '# tools/make_sha2_vectors.py; no published vectors exist. Seeds are the bytes\n'
                '# 0, 1, 2, ... of the given length; output lengths straddle the digest size.\n')
        for name, hash_name, lengths in (('MGF1-SHA-256', 'sha256', (0, 1, 30, 32, 33, 64, 100)),
                                         ('MGF1-SHA-512', 'sha512', (0, 1, 39, 64, 65, 128, 200))):
            f.write(f'\n[{name}]\n')
            for seed_len, out_len in zip((0, 16, 48, 64, 80, 96, 150), lengths):
                seed = bytes(i % 256 for i in range(seed_len))
                f.write(f"seed = {seed.hex()}\nout = {mgf1(hash_name, seed, out_len).hex()}\n\n")


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '../shared/vectors')
