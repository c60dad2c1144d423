#pragma once
// The signature envelope: a signature that travels with the public key that made
// it and the suite it belongs to, checked against a message through one call.
//
// Hash-chain suites (Winternitz, Lms) sign the plain SHA3-256 of the message with
// QuantumKeyPair. The standard suites (SlhDsa, MlDsa) sign a 32-byte digest bound
// to their suite and to the signer's key: SHA3-256(tag || public_key || message),
// signed as the message of FIPS 205 SLH-DSA or FIPS 204 ML-DSA (pure variant,
// empty context).

#include <cstdint>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

// Stored in one byte; the discriminants are fixed and no suite is 0.
enum class QuantumSignatureSuite : std::uint8_t {
    Winternitz = 1,  // QuantumKeyPair over SHA3-256(message)
    SlhDsa = 2,      // FIPS 205 over the "fips205_slh_dsa_verify:" digest
    MlDsa = 3,       // FIPS 204 over the "fips204_ml_dsa_verify:" digest
    Lms = 4,         // verified exactly as Winternitz
};

// Domain tags of the standard suites' digests, hashed without terminator or length.
inline constexpr std::string_view kSlhDsaEnvelopeTag = "fips205_slh_dsa_verify:";
inline constexpr std::string_view kMlDsaEnvelopeTag = "fips204_ml_dsa_verify:";

// The 32-byte message that an SlhDsa or MlDsa signer signs:
// SHA3-256(tag || public_key || message) with the suite's tag. For the hash-chain
// suites (and any other suite value) it is SHA3-256(message), the digest
// QuantumKeyPair signs for them.
[[nodiscard]] BNV_API Bytes32 envelope_digest(QuantumSignatureSuite suite, ByteView public_key,
                                              ByteView message) noexcept;

struct BNV_API AgileSignatureEnvelope {
    Bytes public_key;  // 32 bytes for the hash-chain suites
    Bytes signature;   // 2144 bytes for the hash-chain suites
    QuantumSignatureSuite suite = QuantumSignatureSuite::Winternitz;

    // True only if `signature` is valid for `message` under `public_key` in `suite`.
    // Hash-chain suites: the key must be exactly 32 bytes, then
    // QuantumKeyPair::verify(SHA3-256(message), signature, public_key).
    // SlhDsa/MlDsa: the key must have at least 32 bytes and the signature at least
    // 64 (checked before any hashing); then the standard's verification over
    // envelope_digest, with the parameter set chosen by the key and signature
    // lengths. An unknown suite value, and any malformed field, is false.
    [[nodiscard]] bool verify(ByteView message) const noexcept;

    friend bool operator==(const AgileSignatureEnvelope&, const AgileSignatureEnvelope&) = default;
};

}  // namespace bnv
