#pragma once
// The envelope check with its two standard-scheme verifiers passed in, so that
// the dispatch and length checks can be exercised with stand-in verifiers.
// AgileSignatureEnvelope::verify passes the FIPS 204 / FIPS 205 entry points.

#include <cstdint>
#include <span>

#include "bnv/crypto_agility.hpp"

namespace bnv::crypto_agility {

// verify(public_key, 32-byte signed message, signature), as the entry points in
// crypto_agility/pq_signature_entry.hpp take them.
using StandardVerifier = bool (*)(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                                  std::span<const std::uint8_t>) noexcept;

struct StandardVerifiers {
    StandardVerifier slh_dsa;
    StandardVerifier ml_dsa;
};

// Shortest public key and signature handed to a standard verifier; shorter ones
// are refused before any hashing.
inline constexpr std::size_t kMinStandardPublicKeySize = 32;
inline constexpr std::size_t kMinStandardSignatureSize = 64;

[[nodiscard]] bool verify_envelope(const AgileSignatureEnvelope& envelope, ByteView message,
                                   const StandardVerifiers& verifiers) noexcept;

}  // namespace bnv::crypto_agility
