#!/usr/bin/env python3
"""Writes the SLH-DSA known-answer files of tests/data from the collected vectors.

Usage: tools/make_slh_dsa_vectors.py ../shared/vectors
Only converts and trims; every value is copied from the source files. Sections are
the parameter-set names; hex is written lower case.

  slh_dsa_keygen.txt       NIST ACVP SLH-DSA-keyGen-FIPS205 (slh_keygen_internal)
  slh_dsa_siggen.txt       NIST ACVP SLH-DSA-sigGen-FIPS205, external/pure groups
                           (slh_sign with context, deterministic and hedged)
  slh_dsa_sigver_internal.txt  NIST ACVP SLH-DSA sigVer, older internal-interface
                           set (slh_verify_internal with expected verdicts)
  slh_dsa_noble.txt        @noble/post-quantum fixtures for the four 128-bit sets:
                           the deterministic signature of a 32-byte message with an
                           empty context (the signature envelope's shape), with the
                           key generation seeds
"""
import json
import sys
from pathlib import Path

KEYGEN_PER_SET = 2
SIGVER_PER_SET = 2  # the valid case and the first invalid one


def hexval(s):
    return s.lower()


def write_record(f, fields, comment=None):
    if comment:
        f.write(f'# {comment}\n')
    for k, v in fields:
        f.write(f'{k} = {v}\n')
    f.write('\n')


def by_set(groups):
    """Groups of the same parameter set, in the order of first appearance."""
    order, sets = [], {}
    for g in groups:
        name = g['parameterSet']
        if name not in sets:
            order.append(name)
            sets[name] = []
        sets[name].append(g)
    return [(name, sets[name]) for name in order]


def main(src):
    src = Path(src) / 'slh-dsa'
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    out.mkdir(parents=True, exist_ok=True)

    d = json.load(open(src / 'acvp' / 'SLH-DSA-keyGen-FIPS205.json'))
    with open(out / 'slh_dsa_keygen.txt', 'w') as f:
        f.write('# NIST ACVP SLH-DSA-keyGen-FIPS205 (ACVP-Server v1.1.0.43, internalProjection),\n'
                f'# the first {KEYGEN_PER_SET} tests of each parameter set.\n')
        for name, groups in by_set(d['testGroups']):
            f.write(f'\n[{name}]\n')
            for t in [t for g in groups for t in g['tests']][:KEYGEN_PER_SET]:
                write_record(f, [('sk_seed', hexval(t['skSeed'])), ('sk_prf', hexval(t['skPrf'])),
                                 ('pk_seed', hexval(t['pkSeed'])), ('sk', hexval(t['sk'])),
                                 ('pk', hexval(t['pk']))], f"tcId {t['tcId']}")

    d = json.load(open(src / 'acvp' / 'SLH-DSA-sigGen-FIPS205-external-pure.json'))
    with open(out / 'slh_dsa_siggen.txt', 'w') as f:
        f.write('# NIST ACVP SLH-DSA-sigGen-FIPS205 (vsId 53), external interface, pure: one\n'
                '# deterministic (opt_rand = PK.seed, no opt_rand field) and one hedged test per\n'
                '# parameter set, contexts of 0 to 255 bytes.\n')
        for name, groups in by_set(d['testGroups']):
            f.write(f'\n[{name}]\n')
            for g in groups:
                for t in g['tests']:
                    fields = [('sk', hexval(t['sk'])), ('pk', hexval(t['pk']))]
                    if not g['deterministic']:
                        fields.append(('opt_rand', hexval(t['additionalRandomness'])))
                    fields += [('message', hexval(t['message'])), ('context', hexval(t['context'])),
                               ('signature', hexval(t['signature']))]
                    kind = 'deterministic' if g['deterministic'] else 'hedged'
                    write_record(f, fields, f"tgId {g['tgId']} tcId {t['tcId']}, {kind}")

    d = json.load(open(src / 'acvp-legacy' / 'SLH-DSA-sigVer-FIPS205-legacy-internal.json'))
    with open(out / 'slh_dsa_sigver_internal.txt', 'w') as f:
        f.write('# NIST ACVP SLH-DSA sigVer (vsId 53, internal interface: message is M\'),\n'
                '# per parameter set the valid test and the first invalid one.\n')
        for name, groups in by_set(d['testGroups']):
            f.write(f'\n[{name}]\n')
            tests = [t for g in groups for t in g['tests']]
            kept = [t for t in tests if t['testPassed']][:1] + \
                   [t for t in tests if not t['testPassed']][:SIGVER_PER_SET - 1]
            for t in sorted(kept, key=lambda t: t['tcId']):
                write_record(f, [('pk', hexval(t['pk'])), ('message', hexval(t['message'])),
                                 ('signature', hexval(t['signature'])),
                                 ('valid', 'true' if t['testPassed'] else 'false')],
                             f"tcId {t['tcId']}")

    d = json.load(open(src / 'noble-external' / 'SLH-DSA-sigGen-external-noble.json'))
    with open(out / 'slh_dsa_noble.txt', 'w') as f:
        f.write('# @noble/post-quantum 0.7.1 fixtures (not NIST data; checked against NIST\n'
                '# keyGen and sigGen and cross-checked with liboqs): for the 128-bit sets the\n'
                '# deterministic external/pure signature of a 32-byte message with an empty\n'
                '# context, and the key generation seeds of its key.\n')
        for name, groups in by_set(d['testGroups']):
            if '-128' not in name:
                continue
            f.write(f'\n[{name}]\n')
            for g in groups:
                if not g['deterministic']:
                    continue
                t = next(t for t in g['tests'] if t['context'] == '' and len(t['message']) == 64)
                write_record(f, [('sk_seed', hexval(t['skSeed'])), ('sk_prf', hexval(t['skPrf'])),
                                 ('pk_seed', hexval(t['pkSeed'])), ('pk', hexval(t['pk'])),
                                 ('message', hexval(t['message'])), ('signature', hexval(t['signature']))],
                             f"tcId {t['tcId']}")


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '../shared/vectors')
