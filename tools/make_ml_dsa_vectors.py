#!/usr/bin/env python3
"""Writes the ML-DSA known-answer files of tests/data from NIST's ACVP vectors.

Usage: tools/make_ml_dsa_vectors.py ../shared/vectors
Reads ml-dsa/acvp/ML-DSA-{keyGen,sigGen,sigVer}-FIPS204.json and
ML-DSA-sigGen-FIPS204-tr1.json. Only converts and trims; every value is copied
from the source files. Pre-hash groups (HashML-DSA) are left out.

Output records (sections name the parameter set):
  ml_dsa_keygen.txt  seed, pk, sk
  ml_dsa_siggen.txt  interface (external: ML-DSA.Sign with context; internal:
                     Sign_internal on message = M'; mu: Sign_internal from mu),
                     seed or sk, message or mu, context, rnd (hedged only), signature
  ml_dsa_sigver.txt  interface as above, pk, message or mu, context, signature,
                     valid (true/false); a comment gives NIST's reason
"""
import json
import sys
from pathlib import Path

SOURCE = 'NIST ACVP-Server v1.1.0.43 gen-val/json-files'


def load(src, name):
    return json.load(open(src / 'ml-dsa' / 'acvp' / name))


def interface(group):
    if group['signatureInterface'] == 'external':
        return 'external'
    return 'mu' if group['externalMu'] else 'internal'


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
    data = load(src, 'ML-DSA-keyGen-FIPS204.json')
    with open(out / 'ml_dsa_keygen.txt', 'w') as f:
        f.write(f'# {SOURCE}/ML-DSA-keyGen-FIPS204 (internalProjection): the first {per_set}\n'
                '# tests of each parameter set. ML-DSA.KeyGen_internal(seed) gives pk and sk.\n')
        for pset, groups in by_set(data['testGroups']).items():
            f.write(f'\n[{pset}]\n')
            for g in groups:
                for t in g['tests'][:per_set]:
                    write_record(f, f"keyGen tgId {g['tgId']} tcId {t['tcId']}",
                                 [('seed', t['seed']), ('pk', t['pk']), ('sk', t['sk'])])


def pick_siggen(group, limit):
    """Empty-context tests first (the form the envelope signs), then the longest
    context, then the rest in file order."""
    tests = list(group['tests'])
    if group['signatureInterface'] == 'external':
        empty = [t for t in tests if t['context'] == '']
        rest = sorted((t for t in tests if t['context'] != ''),
                      key=lambda t: -len(t['context']))
        tests = empty[:1] + rest[:1] + empty[1:] + rest[1:]
    return tests[:limit]


def siggen(src, out):
    files = [('ML-DSA-sigGen-FIPS204.json', 'sigGen', 2),
             ('ML-DSA-sigGen-FIPS204-tr1.json', 'sigGen-tr1', None)]
    sections = {}
    for name, label, limit in files:
        data = load(src, name)
        for g in data['testGroups']:
            if g.get('preHash') == 'preHash':
                continue
            seeded = g.get('keyFormat') == 'seed'
            # tr1: every test of a seed-keyed group (the keys are 32 bytes), one
            # test of an expanded-key group.
            group_limit = limit if limit is not None else (None if seeded else 1)
            for t in pick_siggen(g, group_limit or len(g['tests'])):
                fields = [('interface', interface(g))]
                fields.append(('seed', t['seed']) if seeded else ('sk', t['sk']))
                if interface(g) == 'mu':
                    fields.append(('mu', t['mu']))
                else:
                    fields.append(('message', t['message']))
                if interface(g) == 'external':
                    fields.append(('context', t['context']))
                if not g['deterministic']:
                    fields.append(('rnd', t['rnd']))
                fields.append(('signature', t['signature']))
                comment = (f"{label} tgId {g['tgId']} tcId {t['tcId']}, "
                           f"{'deterministic' if g['deterministic'] else 'hedged'}")
                sections.setdefault(g['parameterSet'], []).append((comment, fields))
    with open(out / 'ml_dsa_siggen.txt', 'w') as f:
        f.write(f'# {SOURCE}/ML-DSA-sigGen-FIPS204 and -FIPS204-tr1 (prompt and expectedResults\n'
                '# merged): every pure and internal group, pre-hash groups left out. Per group of\n'
                '# FIPS204: 2 tests (an empty context first); tr1: every test keyed by seed, one\n'
                '# keyed by expanded sk. Deterministic tests have no rnd (32 zero bytes).\n')
        for pset in sorted(sections):
            f.write(f'\n[{pset}]\n')
            for comment, fields in sections[pset]:
                write_record(f, comment, fields)


def pick_sigver(group):
    """Every valid test, every test with an empty context, and the first test
    of each kind of modification."""
    seen = set()
    kept = []
    for t in group['tests']:
        reason = t['reason']
        if t['testPassed'] or t.get('context') == '' or reason not in seen:
            kept.append(t)
            seen.add(reason)
    return kept


def sigver(src, out):
    data = load(src, 'ML-DSA-sigVer-FIPS204.json')
    with open(out / 'ml_dsa_sigver.txt', 'w') as f:
        f.write(f'# {SOURCE}/ML-DSA-sigVer-FIPS204 (internalProjection): every pure and\n'
                '# internal group, pre-hash groups left out; per group every valid test, every\n'
                '# empty-context test and the first test of each kind of modification.\n')
        for pset, groups in by_set(g for g in data['testGroups'] if g['preHash'] != 'preHash').items():
            f.write(f'\n[{pset}]\n')
            for g in groups:
                for t in pick_sigver(g):
                    fields = [('interface', interface(g)), ('pk', t['pk'])]
                    if interface(g) == 'mu':
                        fields.append(('mu', t['mu']))
                    else:
                        fields.append(('message', t['message']))
                    if interface(g) == 'external':
                        fields.append(('context', t['context']))
                    fields.append(('signature', t['signature']))
                    fields.append(('valid', 'true' if t['testPassed'] else 'false'))
                    write_record(f, f"sigVer tgId {g['tgId']} tcId {t['tcId']}: {t['reason']}",
                                 fields)


def main(src):
    src = Path(src)
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    out.mkdir(parents=True, exist_ok=True)
    keygen(src, out, per_set=4)
    siggen(src, out)
    sigver(src, out)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
