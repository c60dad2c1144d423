#!/usr/bin/env python3
"""Writes the ML-KEM known-answer files of tests/data from NIST's ACVP vectors.

Usage: tools/make_ml_kem_vectors.py ../shared/vectors
Reads ml-kem/acvp/ML-KEM-keyGen-FIPS203.json, ML-KEM-encapDecap-FIPS203.json and
ML-KEM-encapDecap-FIPS203-tr1.json. Only converts and trims; every value is
copied from the source files.

Output records (sections name the parameter set):
  ml_kem_keygen.txt      d, z, ek, dk
  ml_kem_encap_decap.txt function = encapsulation: ek, m, c, k (and dk, to
                           decapsulate c again)
                         function = decapsulation: dk (expanded form) or d and z
                           (seed form), c, k; the reason is a comment
                         function = ek_check: ek, valid (true/false)
                         function = dk_check: dk, valid (true/false)
"""
import json
import sys
from pathlib import Path

SOURCE = 'NIST ACVP-Server v1.1.0.43 gen-val/json-files'
# How many tests of each kind to keep per group: (revision FIPS203, FIPS203-tr1).
KEEP_ENCAPS = (3, 2)
KEEP_PER_REASON = (2, 1)


def load(src, name):
    return json.load(open(src / 'ml-kem' / 'acvp' / name))


def write_record(f, comment, fields):
    f.write(f'# {comment}\n')
    for key, value in fields:
        f.write(f'{key} = {value.lower() if isinstance(value, str) else value}\n')
    f.write('\n')


def by_set(groups):
    out = {}
    for g in groups:
        out.setdefault(g['parameterSet'], []).append(g)
    return out


def keygen(src, out, per_set):
    data = load(src, 'ML-KEM-keyGen-FIPS203.json')
    with open(out / 'ml_kem_keygen.txt', 'w') as f:
        f.write(f'# {SOURCE}/ML-KEM-keyGen-FIPS203 (internalProjection): the first {per_set}\n'
                '# tests of each parameter set. ML-KEM.KeyGen_internal(d, z) gives ek and dk.\n')
        for pset, groups in by_set(data['testGroups']).items():
            f.write(f'\n[{pset}]\n')
            for g in groups:
                for t in g['tests'][:per_set]:
                    write_record(f, f"keyGen tgId {g['tgId']} tcId {t['tcId']}",
                                 [('d', t['d']), ('z', t['z']), ('ek', t['ek']), ('dk', t['dk'])])


def pick_per_reason(tests, limit):
    """The first `limit` tests of each reason, in file order."""
    seen = {}
    kept = []
    for t in tests:
        reason = t.get('reason', '')
        if seen.get(reason, 0) < limit:
            seen[reason] = seen.get(reason, 0) + 1
            kept.append(t)
    return kept


def encap_decap(src, out):
    files = [('ML-KEM-encapDecap-FIPS203.json', 0), ('ML-KEM-encapDecap-FIPS203-tr1.json', 1)]
    sections = {}
    for name, rev in files:
        data = load(src, name)
        label = f"{data['revision']} tgId"
        for g in data['testGroups']:
            function = g['function']
            key_format = g.get('keyFormat', 'expanded')
            records = sections.setdefault(g['parameterSet'], [])
            if function == 'encapsulation':
                for t in g['tests'][:KEEP_ENCAPS[rev]]:
                    records.append((f"{label} {g['tgId']} tcId {t['tcId']}: encapsulation",
                                    [('function', 'encapsulation'), ('ek', t['ek']),
                                     ('dk', t['dk']), ('m', t['m']), ('c', t['c']),
                                     ('k', t['k'])]))
            elif function == 'decapsulation':
                for t in pick_per_reason(g['tests'], KEEP_PER_REASON[rev]):
                    key = ([('d', t['d']), ('z', t['z'])] if key_format == 'seed'
                           else [('dk', t['dk'])])
                    records.append((f"{label} {g['tgId']} tcId {t['tcId']}: {t['reason']}"
                                    f" ({key_format} key)",
                                    [('function', 'decapsulation')] + key +
                                    [('c', t['c']), ('k', t['k'])]))
            elif function in ('encapsulationKeyCheck', 'decapsulationKeyCheck'):
                field = 'ek' if function == 'encapsulationKeyCheck' else 'dk'
                for t in pick_per_reason(g['tests'], KEEP_PER_REASON[rev]):
                    records.append((f"{label} {g['tgId']} tcId {t['tcId']}: {t['reason']}",
                                    [('function', f'{field}_check'), (field, t[field]),
                                     ('valid', 'true' if t['testPassed'] else 'false')]))
            else:
                sys.exit(f'unknown function {function}')
    with open(out / 'ml_kem_encap_decap.txt', 'w') as f:
        f.write(f'# {SOURCE}/ML-KEM-encapDecap-FIPS203 and -FIPS203-tr1 (internalProjection):\n'
                f'# per group the first {KEEP_ENCAPS[0]} (revision FIPS203) or {KEEP_ENCAPS[1]} (tr1)\n'
                f'# encapsulations, and the first {KEEP_PER_REASON[0]} or {KEEP_PER_REASON[1]} tests of each\n'
                '# reason for decapsulation and the key checks.\n')
        for pset, records in sections.items():
            f.write(f'\n[{pset}]\n')
            for comment, fields in records:
                write_record(f, comment, fields)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    src = Path(sys.argv[1])
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    keygen(src, out, 4)
    encap_decap(src, out)


if __name__ == '__main__':
    main()
