#pragma once
// The samplers of FIPS 204 (section 7.3): SampleInBall, RejNTTPoly (one entry of
// ExpandA), RejBoundedPoly (one polynomial of ExpandS) and one polynomial of
// ExpandMask.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// SampleInBall (Algorithm 29): the challenge with `tau` coefficients +-1 and the rest
// 0, from SHAKE256 of the whole commitment hash c~. Its positions and signs derive
// from c~ only; the signer calls it on candidates it may reject.
void sample_in_ball(Poly& c, std::span<const std::uint8_t> ctilde, int tau) noexcept;

// RejNTTPoly (Algorithm 30) for entry (row, column) of A: SHAKE128 of
// rho || column || row, read 3 bytes at a time. The result is in the NTT domain,
// coefficients in [0, q).
void sample_matrix_entry(Poly& a, std::span<const std::uint8_t, kSeedBytes> rho, std::uint8_t row,
                         std::uint8_t column) noexcept;

// RejBoundedPoly (Algorithm 31) from SHAKE256 of rho' || IntegerToBytes(index, 2):
// coefficients in [-eta, eta], eta 2 or 4. The number of bytes drawn depends on
// which half-bytes are rejected, as the standard makes it.
void sample_bounded(Poly& a, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime,
                    std::uint16_t index, std::int32_t eta) noexcept;

// One polynomial of ExpandMask (Algorithm 34): the first 32 * z_bits bytes of
// SHAKE256(rho'' || IntegerToBytes(nonce, 2)), unpacked as gamma1 - field,
// coefficients in (-gamma1, gamma1]. gamma1 is 2^17 or 2^19.
void sample_mask(Poly& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second,
                 std::uint16_t nonce, std::int32_t gamma1) noexcept;

}  // namespace bnv::crypto::ml_dsa
