// Suite dispatch of the signature envelope.

#include "bnv/crypto_agility.hpp"

#include "crypto/pq_signature_entry.hpp"
#include "crypto/keccak/sha3.hpp"
#include "crypto_agility/envelope_verify.hpp"

namespace bnv {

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
    return crypto::sha3_256({message});
}

bool AgileSignatureEnvelope::verify(ByteView message) const noexcept {
    static constexpr crypto_agility::StandardVerifiers kStandards{
        &crypto::slh_dsa_verify_empty_context, &crypto::ml_dsa_verify_empty_context};
    return crypto_agility::verify_envelope(*this, message, kStandards);
}

namespace crypto_agility {

bool verify_envelope(const AgileSignatureEnvelope& envelope, ByteView message,
                     const StandardVerifiers& verifiers) noexcept {
    const ByteView public_key = envelope.public_key;
    const ByteView signature = envelope.signature;
    switch (envelope.suite) {
        case QuantumSignatureSuite::Winternitz:
        case QuantumSignatureSuite::Lms: {
            if (public_key.size() != 32) return false;
            const Bytes32 digest = crypto::sha3_256({message});
            return QuantumKeyPair::verify(digest, signature, public_key.first<32>());
        }
        case QuantumSignatureSuite::SlhDsa:
        case QuantumSignatureSuite::MlDsa: {
            if (public_key.size() < kMinStandardPublicKeySize) return false;
            if (signature.size() < kMinStandardSignatureSize) return false;  // empty included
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
