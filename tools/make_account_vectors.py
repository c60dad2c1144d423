#!/usr/bin/env python3
"""Writes tests/data/{quantum_key_pair,envelope_digest,p2p_kem,batch}.txt: known
answers for the hash-chain key pair, the envelope digest, the peer KEM and the
batch hash, computed by a second, independent model of those
constructions written here on Python's hashlib and hmac (SHA3-256, RFC 2104).

Usage: tools/make_account_vectors.py
The values are not external data: they check that the C++ code hashes exactly the
bytes this plain restatement hashes (labels, byte order, concatenation order).
"""
import hashlib
import hmac
from decimal import Decimal
from pathlib import Path

CHAIN_TAG = b'brennovale_pqc_v1'


def sha3(*parts):
    h = hashlib.sha3_256()
    for p in parts:
        h.update(p)
    return h.digest()


def chain(value, start, steps):
    for i in range(start, start + steps):
        value = sha3(value, CHAIN_TAG, (i & 0xFFFF).to_bytes(2, 'big'))
    return value


def base_w(digest):
    digits = []
    for b in digest:
        digits += [b >> 4, b & 0x0F]
    c = 960 - sum(digits)
    return digits + [(c >> 8) & 0x0F, (c >> 4) & 0x0F, c & 0x0F]


def starts(seed):
    return [hmac.new(seed, b'bnv_priv_chain_%d' % i, hashlib.sha3_256).digest()
            for i in range(67)]


def public_key(seed):
    return sha3(b''.join(chain(s, 0, 15) for s in starts(seed)))


def sign(seed, digest):
    return b''.join(chain(s, 0, d) for s, d in zip(starts(seed), base_w(digest)))


def kem_keygen(seed):
    sk = sha3(b'brennovale_fips203_kem_priv:', seed)
    return sha3(b'brennovale_fips203_kem_pub:', sk), sk


def kem_encapsulate(pk, ephemeral):
    token = sha3(b'kem_ephemeral_token:', ephemeral)
    ss = sha3(b'kem_shared_secret:', token, pk)
    pad = sha3(b'kem_transport_pad:', pk)
    return bytes(a ^ b for a, b in zip(token, pad)), ss


def amount_text(x):
    if x != x:
        return 'NaN'
    if x in (float('inf'), float('-inf')):
        return 'inf' if x > 0 else '-inf'
    if x == 0:
        return '-0' if str(x).startswith('-') else '0'
    # repr gives the shortest round-trip digits; Decimal writes them positionally.
    return format(Decimal(repr(x)).normalize(), 'f')


def write(name, lines):
    out = Path(__file__).resolve().parent.parent / 'tests' / 'data' / name
    header = ['# Computed by tools/make_account_vectors.py (independent Python model on',
              '# hashlib/hmac; not external data).', '']
    out.write_text('\n'.join(header + lines))


def main():
    lines = ['[QuantumKeyPair]']
    for seed, digest in ((bytes(range(32)), sha3(b'abc')),
                         (bytes(32), bytes(32)),
                         (b'\xff' * 32, b'\xff' * 32)):
        lines += ['seed = ' + seed.hex(), 'public_key = ' + public_key(seed).hex(),
                  'digest = ' + digest.hex(), 'signature = ' + sign(seed, digest).hex(), '']
    write('quantum_key_pair.txt', lines)

    # Digests that the standard suites sign: SHA3-256(tag || public key || message).
    lines = ['[EnvelopeDigest]']
    for suite, tag in ((2, b'fips205_slh_dsa_verify:'), (3, b'fips204_ml_dsa_verify:')):
        for pk, message in ((bytes(range(32)), b''), (bytes(range(64)), b'pay 5 BNV')):
            lines += ['suite = %d' % suite, 'public_key = ' + pk.hex(),
                      'message = ' + message.hex(), 'digest = ' + sha3(tag, pk, message).hex(), '']
    write('envelope_digest.txt', lines)

    lines = ['[KEM]']
    for seed, ephemeral in ((b'', b''), (b'peer-b seed', b'fresh ephemeral bytes'),
                            (bytes(range(200)), b'\x00' * 33)):
        pk, sk = kem_keygen(seed)
        ct, ss = kem_encapsulate(pk, ephemeral)
        lines += ['seed = ' + seed.hex(), 'ephemeral = ' + ephemeral.hex(),
                  'public_key = ' + pk.hex(), 'secret_key = ' + sk.hex(),
                  'ciphertext = ' + ct.hex(), 'shared_secret = ' + ss.hex(), '']
    # Public keys of other lengths, as encapsulate accepts them.
    lines.append('[KEM-encapsulate]')
    for pk, ephemeral in ((b'', b'e'), (bytes(range(31)), b'e'), (bytes(range(137)), b'')):
        ct, ss = kem_encapsulate(pk, ephemeral)
        lines += ['public_key = ' + pk.hex(), 'ephemeral = ' + ephemeral.hex(),
                  'ciphertext = ' + ct.hex(), 'shared_secret = ' + ss.hex(), '']
    write('p2p_kem.txt', lines)

    # One batch, one record per transaction, in order; batch_signature_hash is that
    # of the batch made of this record and all records before it. Each transaction
    # is signed by the key pair of key_seed over SHA3-256 of its message.
    lines = ['[Batch]']
    txs = (('0xBNV_alice', '0xBNV_bob', 100.0, '0x' + 'ab' * 32, 1),
           ('alice', 'bob', 0.1, 'tx_two', 2),
           ('a', 'b', 1e21, 'tx:three', 3),
           ('a', 'b', -0.0, '', 1))
    h = hashlib.sha3_256()
    for sender, recipient, amount, tx_hash, key_byte in txs:
        seed = bytes([key_byte]) * 32
        message = '%s:%s:%s:%s' % (sender, recipient, amount_text(amount), tx_hash)
        signature = sign(seed, sha3(message.encode()))
        h.update(tx_hash.encode())
        h.update(signature)
        lines += ['key_seed = ' + seed.hex(), 'sender = ' + sender, 'recipient = ' + recipient,
                  'amount = ' + repr(amount), 'tx_hash = ' + tx_hash, 'message = ' + message,
                  'batch_signature_hash = ' + h.hexdigest(), '']
    write('batch.txt', lines)


if __name__ == '__main__':
    main()
