#pragma once
// The samplers of K-PKE on the four-way Keccak permutation: the matrix A-hat from
// k^2 SHAKE128 streams (SampleNTT, FIPS 203 Algorithm 7) and the noise vectors
// from SHAKE256 streams (PRF_eta and SamplePolyCBD_eta, Algorithm 8), four
// streams per permutation call.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_kem/poly.hpp"

namespace bnv::crypto::ml_kem {

// a[i * k + j] = SampleNTT(rho || j || i) for i, j < k: A-hat as K-PKE.KeyGen and
// K-PKE.Encrypt define it (row i, column j), or its transpose a[j * k + i] when
// `transposed`, so that the rows that a product needs lie side by side. rho is
// public.
void expand_matrix(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> rho,
                   std::size_t k, bool transposed, Poly* a) noexcept;

// One noise polynomial: out = SamplePolyCBD_eta(PRF_eta(sigma, nonce)).
struct NoiseJob {
    Poly* out;
    std::uint8_t nonce;
    unsigned eta;  // 2 or 3
};

// Runs every job with the secret seed sigma; the streams and states are wiped.
void sample_noise(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> sigma,
                  std::span<const NoiseJob> jobs) noexcept;

}  // namespace bnv::crypto::ml_kem
