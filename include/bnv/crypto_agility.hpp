#pragma once
// The signature envelope: a signature that travels with the public key that made
// it and the suite it belongs to, made and checked against a message through one
// call each.
//
// No suite signs the message itself; each signs a 32-byte digest of it
// (envelope_digest). Hash-chain suites (Winternitz, Lms) sign the plain SHA3-256
// of the message with QuantumKeyPair. The standard suites (SlhDsa, MlDsa) sign a
// digest bound to their suite and to the signer's key, SHA3-256(tag ||
// public_key || message), as the message of FIPS 205 SLH-DSA or FIPS 204 ML-DSA
// (pure variant, empty context). A signature made over the message itself does
// not verify; the sign_* helpers below make the right digest.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

class MlDsaSecretKey;
class SlhDsaSecretKey;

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

    // True only if `signature` is valid for `message` under `public_key` in `suite`,
    // over the digest that suite signs:
    // - Winternitz, Lms: SHA3-256(message). The key must be exactly 32 bytes, then
    //   QuantumKeyPair::verify(SHA3-256(message), signature, public_key).
    // - SlhDsa: SHA3-256("fips205_slh_dsa_verify:" || public_key || message), and
    // - MlDsa: SHA3-256("fips204_ml_dsa_verify:" || public_key || message), each
    //   verified as the message of the standard's pure variant with an empty
    //   context. The key must have at least 32 bytes and the signature at least 64
    //   (checked before any hashing); the parameter set follows from the key and
    //   signature lengths.
    // An unknown suite value, and any malformed field, is false.
    [[nodiscard]] bool verify(ByteView message) const noexcept;

    // Envelopes of each suite, signed over the digest that verify() checks, with
    // the signer's public key filled in. They fail with the signer's error text:
    // a wiped key, or a failing random source for the hedged standard schemes.
    //
    // A one-time key pair signs one digest only (see QuantumKeyPair): each call
    // with the same key pair and another message weakens it.
    [[nodiscard]] static std::expected<AgileSignatureEnvelope, std::string> sign_winternitz(
        const QuantumKeyPair& key, ByteView message);
    [[nodiscard]] static std::expected<AgileSignatureEnvelope, std::string> sign_lms(
        const QuantumKeyPair& key, ByteView message);
    // Hedged SLH-DSA signature (slh_dsa_sign), any of the twelve parameter sets.
    [[nodiscard]] static std::expected<AgileSignatureEnvelope, std::string> sign_slh_dsa(
        const SlhDsaSecretKey& key, ByteView message);
    // Hedged ML-DSA signature (ml_dsa_sign), any of the three parameter sets.
    [[nodiscard]] static std::expected<AgileSignatureEnvelope, std::string> sign_ml_dsa(
        const MlDsaSecretKey& key, ByteView message);

    friend bool operator==(const AgileSignatureEnvelope&, const AgileSignatureEnvelope&) = default;
};

}  // namespace bnv
