#!/usr/bin/env python3
"""Writes the hash known-answer files of tests/data from the published vectors.

Usage: tools/make_hash_vectors.py ../shared/vectors
Only converts and trims; every value is copied from the source files.
"""
import json
import sys
from pathlib import Path


def rsp_records(path):
    rec = {}
    for line in open(path):
        line = line.strip()
        if not line or line.startswith('#') or line.startswith('['):
            if rec:
                yield rec
                rec = {}
            continue
        k, _, v = line.partition('=')
        rec[k.strip()] = v.strip()
    if rec:
        yield rec


def message(rec):
    return '' if int(rec['Len']) == 0 else rec['Msg'].lower()


def main(src):
    src = Path(src)
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    out.mkdir(parents=True, exist_ok=True)

    with open(out / 'sha3.txt', 'w') as f:
        f.write('# NIST CAVP SHA-3 byte-oriented vectors (CAVS 19.0): all ShortMsg records,\n'
                '# the first 6 LongMsg records; Keccak team KATs for Keccak-256 (0x01 padding).\n')
        for name, files in (('SHA3-256', ('SHA3_256ShortMsg.rsp', 'SHA3_256LongMsg.rsp')),
                            ('SHA3-512', ('SHA3_512ShortMsg.rsp', 'SHA3_512LongMsg.rsp'))):
            f.write(f'\n[{name}]\n')
            for fname in files:
                recs = list(rsp_records(src / 'sha3' / 'cavp' / fname))
                if 'Long' in fname:
                    recs = recs[:6]
                for r in recs:
                    f.write(f"msg = {message(r)}\nmd = {r['MD'].lower()}\n\n")
        f.write('\n[Keccak-256]\n')
        for fname, limit in (('ShortMsgKAT_256.txt', None), ('LongMsgKAT_256.txt', 6)):
            recs = [r for r in rsp_records(src / 'keccak' / fname) if int(r['Len']) % 8 == 0]
            for r in recs[:limit]:
                f.write(f"msg = {message(r)}\nmd = {r['MD'].lower()}\n\n")

    with open(out / 'shake256.txt', 'w') as f:
        f.write('# NIST CAVP SHAKE256 byte-oriented vectors (CAVS 19.0): VariableOut (trimmed\n'
                '# copy, every record), ShortMsg every 4th record (256-bit output).\n')
        f.write('\n[SHAKE256]\n')
        for r in rsp_records(src / 'sha3' / 'cavp' / 'SHAKE256VariableOut.rsp'):
            f.write(f"msg = {r['Msg'].lower()}\nout = {r['Output'].lower()}\n\n")
        for i, r in enumerate(rsp_records(src / 'sha3' / 'cavp' / 'SHAKE256ShortMsg.rsp')):
            if i % 4 == 0:
                f.write(f"msg = {message(r)}\nout = {r['Output'].lower()}\n\n")

    with open(out / 'hmac_sha3_256.txt', 'w') as f:
        f.write('# HMAC-SHA3-256: NIST example values (HMAC_SHA3-256.pdf, full tags) and\n'
                '# NIST ACVP HMAC-SHA3-256-2.0 (first 40 tests; tags truncated to macLen).\n')
        f.write('\n[HMAC-SHA3-256]\n')
        ex = json.load(open(src / 'hmac-sha3' / 'nist-examples' / 'HMAC_SHA3-256_examples.json'))
        acvp = json.load(open(src / 'hmac-sha3' / 'acvp' / 'HMAC-SHA3-256-2.0.json'))
        tests = [t for g in ex['testGroups'] for t in g['tests']]
        tests += [t for g in acvp['testGroups'] for t in g['tests']][:40]
        for t in tests:
            f.write(f"key = {t['key'].lower()}\nmsg = {t['msg'].lower()}\nmac = {t['mac'].lower()}\n\n")

    with open(out / 'eip55.txt', 'w') as f:
        f.write("# EIP-55 'Test Cases' (ERC-55), with the prefix left off both columns.\n")
        f.write('\n[EIP-55]\n')
        d = json.load(open(src / 'eip55' / 'erc-55-test-cases.json'))
        for g in d['testGroups']:
            for t in g['tests']:
                f.write(f"lower = {t['lowercase'][2:]}\nchecksummed = {t['checksummed'][2:]}\n\n")


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '../shared/vectors')
