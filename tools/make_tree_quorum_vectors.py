#!/usr/bin/env python3
"""Writes the account-tree and quorum known-answer files of tests/data.

Usage: tools/make_tree_quorum_vectors.py
The values are computed here from the construction's definition with Python's
hashlib and hmac only (FIPS 202 SHA3-256/SHAKE256, RFC 2104 HMAC), sharing no
code with the C++ library, so the tests compare two independent computations.
"""
import hashlib
import hmac
from pathlib import Path

TREE_TAG = b'brennovale_lms_v2'


def sha3(*parts):
    return hashlib.sha3_256(b''.join(parts)).digest()


def chain(value, start, steps):
    for i in range(start, start + steps):
        value = sha3(value, TREE_TAG, (i & 0xFFFF).to_bytes(2, 'big'))
    return value


def base_w(digest):
    digits = []
    for b in digest:
        digits += [b >> 4, b & 0x0F]
    c = 960 - sum(digits)
    return digits + [(c >> 8) & 0x0F, (c >> 4) & 0x0F, c & 0x0F]


def build_tree(seed, epoch):
    epoch_seed = hashlib.shake_256(seed + b'bnv_epoch_%d' % epoch).digest(64)
    secrets, leaf_keys = [], []
    for q in range(16):
        row = [hmac.new(epoch_seed, b'leaf_%d_chain_%d' % (q, i), hashlib.sha3_256).digest()
               for i in range(67)]
        secrets.append(row)
        leaf_keys.append(sha3(*(chain(s, 0, 15) for s in row)))
    levels = [list(leaf_keys)]
    while len(levels[-1]) > 1:
        below = levels[-1]
        levels.append([sha3(below[2 * j], below[2 * j + 1]) for j in range(len(below) // 2)])
    return epoch_seed, secrets, leaf_keys, levels


def sign(tree, q, digest):
    _, secrets, leaf_keys, levels = tree
    digits = base_w(digest)
    values = [chain(secrets[q][i], 0, digits[i]) for i in range(67)]
    path, p = [], q
    for k in range(4):
        path.append(levels[k][p ^ 1])
        p //= 2
    return values, path, leaf_keys[q], levels[4][0]


def field_bytes(text):
    rest = text
    while rest.startswith('0x'):
        rest = rest[2:]
    if len(rest) % 2 == 0 and all(c in '0123456789abcdefABCDEF' for c in rest):
        return bytes.fromhex(rest)
    return text.encode()


def attestation(validator, block_hash, state_root, height):
    return sha3(validator.encode(), field_bytes(block_hash), field_bytes(state_root),
                height.to_bytes(8, 'big')).hex()


def certificate(block_hash, signers):
    return sha3(field_bytes(block_hash), *(s.encode() for s in sorted(signers))).hex()


def main():
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data'
    out.mkdir(parents=True, exist_ok=True)
    seed_a = bytes(range(64))
    seed_b = bytes((7 * i + 200) & 0xFF for i in range(64))
    max_epoch = 2**64 - 1
    trees = {}

    with open(out / 'account_tree.txt', 'w') as f:
        f.write('# Computed by tools/make_tree_quorum_vectors.py (Python hashlib/hmac, independent\n'
                '# of the C++ code): account trees from a 64-byte master seed and an epoch.\n'
                '# leaf_public_keys: the 16 leaf keys concatenated in leaf order.\n'
                '\n[tree]\n')
        for seed, epoch in ((seed_a, 0), (seed_a, 7), (seed_a, max_epoch), (seed_b, 1)):
            tree = build_tree(seed, epoch)
            trees[(seed, epoch)] = tree
            epoch_seed, secrets, leaf_keys, levels = tree
            f.write(f'seed = {seed.hex()}\nepoch = {epoch}\nepoch_seed = {epoch_seed.hex()}\n'
                    f'leaf_3_chain_66 = {secrets[3][66].hex()}\n'
                    f'leaf_public_keys = {b"".join(leaf_keys).hex()}\n'
                    f'root = {levels[4][0].hex()}\n\n')

    with open(out / 'account_tree_signatures.txt', 'w') as f:
        f.write('# Computed by tools/make_tree_quorum_vectors.py (Python hashlib/hmac, independent\n'
                '# of the C++ code): signatures of the tree built from seed and epoch, signing\n'
                '# with leaf `leaf`. chain_values and auth_path are concatenated in order.\n'
                '\n[signature]\n')
        digests = (sha3(b'brennovale transfer 1'), b'\xff' * 32, bytes(32),
                   sha3(b'brennovale transfer 2'))
        for (seed, epoch), leaf, digest in (((seed_a, 7), 0, digests[0]), ((seed_a, 7), 5, digests[1]),
                                            ((seed_a, 7), 15, digests[2]),
                                            ((seed_b, 1), 10, digests[3])):
            values, path, leaf_key, root = sign(trees[(seed, epoch)], leaf, digest)
            f.write(f'seed = {seed.hex()}\nepoch = {epoch}\nleaf = {leaf}\ndigest = {digest.hex()}\n'
                    f'chain_values = {b"".join(values).hex()}\nauth_path = {b"".join(path).hex()}\n'
                    f'leaf_public_key = {leaf_key.hex()}\nroot = {root.hex()}\n\n')

    block = 'ab' * 32
    with open(out / 'quorum_attestations.txt', 'w') as f:
        f.write('# Computed by tools/make_tree_quorum_vectors.py (Python hashlib, independent of\n'
                '# the C++ code): attestation hashes.\n\n[attestation]\n')
        for validator, block_hash, state_root, height in (
                ('0xBNV_0000000000000000000000000000000000000001', block, 'cd' * 32, 1),
                ('0xBNV_0000000000000000000000000000000000000001', '0x' + block.upper(), 'cd' * 32, 1),
                ('validator-7', '0x0x' + block, 'state root as text', 2**64 - 1),
                ('0xabcd', '0xzz', '', 0)):
            f.write(f'validator = {validator}\nblock_hash = {block_hash}\nstate_root = {state_root}\n'
                    f'height = {height}\nhash = {attestation(validator, block_hash, state_root, height)}\n\n')

    with open(out / 'quorum_certificates.txt', 'w') as f:
        f.write('# Computed by tools/make_tree_quorum_vectors.py (Python hashlib, independent of\n'
                '# the C++ code): certificate hashes; signers are listed space-separated.\n'
                '\n[certificate]\n')
        for block_hash, signers in ((block, ['0xBNV_b', '0xBNV_a', '0xBNV_C']),
                                    ('0x' + block, ['v1']),
                                    ('block-at-height-9', ['z', 'Z', 'a'])):
            f.write(f'block_hash = {block_hash}\nsigners = {" ".join(signers)}\n'
                    f'certificate = {certificate(block_hash, signers)}\n\n')


if __name__ == '__main__':
    main()
