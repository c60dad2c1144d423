#pragma once
// Verification entry points of the two standard post-quantum signature schemes,
// as the signature envelope calls them: the pure variant with an empty context,
// the parameter set chosen from the key and signature lengths. Every malformed
// input is false.

#include <cstdint>
#include <span>

namespace bnv::crypto {

// FIPS 204 ML-DSA.Verify(pk, message, signature, ctx = "") under ML-DSA-44, -65
// or -87 as the public key has 1312, 1952 or 2592 bytes.
bool ml_dsa_verify_empty_context(std::span<const std::uint8_t> public_key,
                                 std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t> signature) noexcept;

// FIPS 205 slh_verify(message, signature, ctx = "", pk) under the SLH-DSA
// parameter set that the public-key and signature lengths select.
bool slh_dsa_verify_empty_context(std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature) noexcept;

}  // namespace bnv::crypto
