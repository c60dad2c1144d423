#pragma once
// The samplers of K-PKE on the multi-state Keccak permutation: the matrix A-hat from
// k^2 SHAKE128 streams (SampleNTT, FIPS 203 Algorithm 7) and the noise vectors
// from SHAKE256 streams (PRF_eta and SamplePolyCBD_eta, Algorithm 8). Streams
// share the lanes of each permutation call (eight with AVX-512, else four): a
// lane whose stream is done takes the next one at once. A long hash that the caller needs anyway
// (H(ek) in encapsulation, J(z || c) in decapsulation) may run in a lane of its own beside them, so
// that it costs no permutation calls of its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_kem/poly.hpp"

namespace bnv::crypto::ml_kem {

// One noise polynomial: out = SamplePolyCBD_eta(PRF_eta(sigma, nonce)).
struct NoiseJob {
    Poly* out;
    std::uint8_t nonce;
    unsigned eta;  // 2 or 3
};

// A hash of `input` run beside the streams: SHA3-256 or SHAKE256 (both of rate
// 136; `pad` is keccak::kSha3Domain or keccak::kShakeDomain), with
// out.size() <= 136 bytes of output.
struct SideHash {
    std::span<const std::uint8_t> input;
    std::uint8_t pad;
    std::span<std::uint8_t> out;
};

// a[i * k + j] = SampleNTT(rho || j || i) for i, j < k: A-hat as K-PKE.KeyGen and
// K-PKE.Encrypt define it (row i, column j), or its transpose a[j * k + i] when
// `transposed`, so that the rows that a product needs lie side by side. rho is
// public.
void expand_matrix(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> rho,
                   std::size_t k, bool transposed, Poly* a,
                   const SideHash* side = nullptr) noexcept;

// Runs every noise job with the secret seed sigma, and `side` if given.
void sample_noise(const Kernels& kernels, std::span<const std::uint8_t, kSymBytes> sigma,
                  std::span<const NoiseJob> jobs, const SideHash* side = nullptr) noexcept;

// SHA3-256 of an input that becomes final in steps, run in lanes that the streams
// leave idle. Group 0 is the noise and row 0 of the matrix, group i > 0 row i;
// once groups 0..g are complete, advance(context, g) is called (for each g in
// turn) and returns how many leading bytes of `input` are final from then on.
struct GrowingHash {
    std::span<const std::uint8_t> input;
    std::span<std::uint8_t, 32> out;
    std::size_t (*advance)(void* context, std::size_t group) noexcept;
    void* context;
};

// Both of the above in one run of the lanes (key generation), with `hash` if given.
void expand_matrix_and_sample_noise(const Kernels& kernels,
                                    std::span<const std::uint8_t, kSymBytes> rho, std::size_t k,
                                    bool transposed, Poly* a,
                                    std::span<const std::uint8_t, kSymBytes> sigma,
                                    std::span<const NoiseJob> jobs,
                                    const GrowingHash* hash = nullptr) noexcept;

}  // namespace bnv::crypto::ml_kem
