// Suite dispatch of the signature envelope.

#include "bnv/crypto_agility.hpp"

#include "bnv/ml_dsa.hpp"
#include "bnv/quantum_key_pair.hpp"
#include "bnv/slh_dsa.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto_agility/envelope_batch.hpp"
#include "crypto_agility/envelope_verify.hpp"
#include "crypto_agility/pq_signature_entry.hpp"

namespace bnv {

// Signs messages into envelopes that carry the public key, signature and suite, and verifies them
// by the suite they name. Both directions first reduce the message to a 32-byte SHA3-256 digest
// and must build it identically, or no signature would verify. The two hash-chain suites sign
// through QuantumKeyPair over the message hash alone, while the SLH-DSA and ML-DSA suites also
// hash in a tag and the public key. Verification gets its standard verifiers as a table, which
// standard_verifiers supplies.
Bytes32 envelope_digest(QuantumSignatureSuite suite, ByteView public_key,
                        ByteView message) noexcept {
    // The tag binds the digest to its scheme, so a signature made for one
    // standard suite is never accepted under the other; the key binds it to the
    // signer.
    switch (suite) {
        case QuantumSignatureSuite::SlhDsa:
            return crypto::sha3_256({crypto::as_bytes(kSlhDsaEnvelopeTag), public_key, message});
        case QuantumSignatureSuite::MlDsa:
            return crypto::sha3_256({crypto::as_bytes(kMlDsaEnvelopeTag), public_key, message});
        case QuantumSignatureSuite::Winternitz:
        case QuantumSignatureSuite::Lms:
            break;
    }
    // Reached by the two hash-chain suites and by any value outside the enum; the public key is
    // ignored here.
    return crypto::sha3_256({message});
}

bool AgileSignatureEnvelope::verify(ByteView message) const noexcept {
    return crypto_agility::verify_envelope(*this, message, crypto_agility::standard_verifiers());
}

namespace {

using SignedEnvelope = std::expected<AgileSignatureEnvelope, std::string>;

// Shared by both hash-chain suites, which differ here only in the suite value stored in the
// envelope. A refusal from key.sign is passed on and no envelope is made.
SignedEnvelope sign_hash_chain(const QuantumKeyPair& key, ByteView message,
                               QuantumSignatureSuite suite) {
    // The empty key changes nothing, because the digest for these suites covers the message alone.
    const Bytes32 digest = envelope_digest(suite, {}, message);
    auto signature = key.sign(digest);
    if (!signature) return std::unexpected(std::move(signature.error()));
    return AgileSignatureEnvelope{Bytes(key.public_key().begin(), key.public_key().end()),
                                  Bytes(signature->begin(), signature->end()), suite};
}

// Signs the suite's digest with `sign(key, digest)`, a standard scheme's hedged
// signing function.
template <typename Key, typename Sign>
SignedEnvelope sign_standard(const Key& key, ByteView message, QuantumSignatureSuite suite,
                             Sign sign) {
    // The same key bytes go into the digest and the envelope, since the verifier rebuilds the
    // digest from the key it finds there.
    const ByteView public_key = key.public_key();
    const Bytes32 digest = envelope_digest(suite, public_key, message);
    // The empty braces are the context. Verification goes through the empty-context verifiers, so
    // any other context here would make the envelope fail.
    auto signature = sign(key, digest, {});
    if (!signature) return std::unexpected(std::move(signature.error()));
    return AgileSignatureEnvelope{Bytes(public_key.begin(), public_key.end()),
                                  std::move(*signature), suite};
}

}  // namespace

SignedEnvelope AgileSignatureEnvelope::sign_winternitz(const QuantumKeyPair& key,
                                                       ByteView message) {
    return sign_hash_chain(key, message, QuantumSignatureSuite::Winternitz);
}

SignedEnvelope AgileSignatureEnvelope::sign_lms(const QuantumKeyPair& key, ByteView message) {
    return sign_hash_chain(key, message, QuantumSignatureSuite::Lms);
}

SignedEnvelope AgileSignatureEnvelope::sign_slh_dsa(const SlhDsaSecretKey& key, ByteView message) {
    // slh_dsa_sign refuses a wiped key and reports a failed random draw; either error reaches the
    // caller unchanged.
    return sign_standard(key, message, QuantumSignatureSuite::SlhDsa, &slh_dsa_sign);
}

SignedEnvelope AgileSignatureEnvelope::sign_ml_dsa(const MlDsaSecretKey& key, ByteView message) {
    return sign_standard(key, message, QuantumSignatureSuite::MlDsa, &ml_dsa_sign);
}

namespace crypto_agility {

const StandardVerifiers& standard_verifiers() noexcept {
    // Static storage keeps the returned reference valid after the call.
    static constexpr StandardVerifiers kStandards{&crypto::slh_dsa_verify_empty_context,
                                                  &crypto::ml_dsa_verify_empty_context};
    return kStandards;
}

bool verify_envelope(const AgileSignatureEnvelope& envelope, ByteView message,
                     const StandardVerifiers& verifiers) noexcept {
    const ByteView public_key = envelope.public_key;
    const ByteView signature = envelope.signature;
    switch (envelope.suite) {
        case QuantumSignatureSuite::Winternitz:
        case QuantumSignatureSuite::Lms: {
            // first<32>() requires at least 32 bytes, and a longer key is refused rather than cut.
            if (public_key.size() != 32) return false;
            // Must equal what envelope_digest returns for these suites, which is what
            // sign_hash_chain signed.
            const Bytes32 digest = crypto::sha3_256({message});
            return QuantumKeyPair::verify(digest, signature, public_key.first<32>());
        }
        case QuantumSignatureSuite::SlhDsa:
        case QuantumSignatureSuite::MlDsa: {
            // These are lower bounds that reject short input before any hashing; a longer input
            // still has to pass the verifier chosen below.
            if (public_key.size() < kMinStandardPublicKeySize) return false;
            if (signature.size() < kMinStandardSignatureSize) return false;  // empty included
            // Built from the envelope's own key and suite, so changing either after signing
            // changes the digest the signature is checked against.
            const Bytes32 digest = envelope_digest(envelope.suite, public_key, message);
            const StandardVerifier check = envelope.suite == QuantumSignatureSuite::SlhDsa
                                               ? verifiers.slh_dsa
                                               : verifiers.ml_dsa;
            return check(public_key, digest, signature);
        }
    }
    return false;  // a suite byte outside 1..4
}

}  // namespace crypto_agility
}  // namespace bnv
