#pragma once
// The samplers of FIPS 204 (section 7.3): SampleInBall, and RejNTTPoly (ExpandA),
// RejBoundedPoly (ExpandS) and the polynomials of ExpandMask four streams at a
// time on the 4-way Keccak permutation, each stream squeezed a whole block at a
// time and sampled by the active kernels.
//
// The four-stream samplers take `count` (1 to 4) outputs and their 16-bit nonces;
// the streams they do not use are computed and discarded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_dsa/kernels.hpp"
#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

using PolysX4 = std::array<Poly*, 4>;
using NoncesX4 = std::array<std::uint16_t, 4>;

// SampleInBall (Algorithm 29): the challenge with `tau` coefficients +-1 and the rest
// 0, from SHAKE256 of the whole commitment hash c~. Its positions and signs derive
// from c~ only; the signer calls it on candidates it may reject.
void sample_in_ball(Poly& c, std::span<const std::uint8_t> ctilde, int tau) noexcept;

// The nonce of entry (row, column) of A: the bytes column || row after rho.
constexpr std::uint16_t matrix_nonce(std::size_t row, std::size_t column) noexcept {
    return static_cast<std::uint16_t>(column | (row << 8));
}

// RejNTTPoly (Algorithm 30) of SHAKE128(rho || IntegerToBytes(nonce, 2)) for each
// output: entries of A in the NTT domain, coefficients in [0, q).
void sample_matrix_x4(const Kernels& kernels, std::span<const std::uint8_t, kSeedBytes> rho,
                      const PolysX4& out, const NoncesX4& nonces, std::size_t count) noexcept;

// RejBoundedPoly (Algorithm 31) of SHAKE256(rho' || IntegerToBytes(nonce, 2)):
// coefficients in [-eta, eta], eta 2 or 4.
void sample_bounded_x4(const Kernels& kernels,
                       std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime, const PolysX4& out,
                       const NoncesX4& nonces, std::size_t count, std::int32_t eta) noexcept;

// Polynomials of ExpandMask (Algorithm 34): the first 32 * z_bits bytes of
// SHAKE256(rho'' || IntegerToBytes(nonce, 2)), unpacked as gamma1 - field, so
// coefficients in (-gamma1, gamma1]. z_bits is 18 (gamma1 = 2^17) or 20 (2^19).
void sample_mask_x4(const Kernels& kernels,
                    std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, const PolysX4& out,
                    const NoncesX4& nonces, std::size_t count, int z_bits) noexcept;

// Calls sample(out, nonces, count) for `total` polynomials in groups of four, with
// poly(i) and nonce(i) naming polynomial i.
template <typename PolyAt, typename NonceAt, typename Sample>
void in_groups_of_four(std::size_t total, PolyAt&& poly, NonceAt&& nonce, Sample&& sample) {
    for (std::size_t first = 0; first < total; first += 4) {
        PolysX4 out{};
        NoncesX4 nonces{};
        const std::size_t count = total - first < 4 ? total - first : 4;
        for (std::size_t j = 0; j < count; ++j) {
            out[j] = &poly(first + j);
            nonces[j] = nonce(first + j);
        }
        sample(out, nonces, count);
    }
}

}  // namespace bnv::crypto::ml_dsa
