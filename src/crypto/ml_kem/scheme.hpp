#pragma once
// K-PKE and ML-KEM's internal algorithms (FIPS 203, Algorithms 13 to 18) on byte
// strings of their exact sizes, one instance per parameter set. Input checks
// (sections 7.2 and 7.3) are separate functions that the public calls run first.
//
// Secret data (d, z, sigma, s, e, the message m and everything derived from it in
// decapsulation) meets no branch and no memory index; the comparison of the two
// ciphertexts and the choice between K' and K-bar are branch-free. The matrix and
// rho are public: rho is declassified as soon as G(d || k) yields it.
//
// The hashing runs mostly on the four-way permutation: the matrix and noise
// streams share its lanes, and H(ek) in encapsulation and J(z || c) in
// decapsulation run in one of them beside the streams.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ml_kem/params.hpp"
#include "crypto/ml_kem/poly.hpp"
#include "crypto/ml_kem/sampling.hpp"

namespace bnv::crypto::ml_kem {

using Seed = std::span<const std::uint8_t, kSymBytes>;
using SharedKeyOut = std::span<std::uint8_t, kSymBytes>;

template <typename P>
struct Scheme {
    using Params = P;
    using EncapsulationKey = std::span<const std::uint8_t, P::ek_bytes>;
    using DecapsulationKey = std::span<const std::uint8_t, P::dk_bytes>;
    using Ciphertext = std::span<const std::uint8_t, P::ct_bytes>;

    // A-hat transposed (entry j * k + i is A-hat[i][j]), the form encryption
    // reads; it depends on the encapsulation key's rho alone and may be kept with a
    // key.
    using Matrix = std::array<Poly, P::k * P::k>;

    // ML-KEM.KeyGen_internal (Algorithm 16); also leaves the key's matrix in
    // `matrix`.
    static void generate(const Kernels& kernels, Seed d, Seed z,
                         std::span<std::uint8_t, P::ek_bytes> ek,
                         std::span<std::uint8_t, P::dk_bytes> dk, Matrix& matrix) noexcept;

    // The matrix of an encapsulation key.
    static void expand(const Kernels& kernels, EncapsulationKey ek, Matrix& matrix) noexcept;

    // ML-KEM.Encaps_internal (Algorithm 17) on a key that passed modulus_check.
    static void encapsulate(const Kernels& kernels, EncapsulationKey ek, Seed m,
                            std::span<std::uint8_t, P::ct_bytes> ciphertext,
                            SharedKeyOut key) noexcept;

    // ML-KEM.Decaps_internal (Algorithm 18) with implicit rejection. `matrix` is
    // the key's matrix, or null to expand it here.
    static void decapsulate(const Kernels& kernels, DecapsulationKey dk, Ciphertext ciphertext,
                            SharedKeyOut key, const Matrix* matrix = nullptr) noexcept;

    // Section 7.2: ByteEncode_12(ByteDecode_12(ek)) == ek, i.e. every 12-bit value
    // of the key's first 384k bytes is below q.
    static bool modulus_check(EncapsulationKey ek) noexcept;

    // Section 7.3: H(ek) stored in dk equals SHA3-256 of the ek stored in dk.
    static bool hash_check(DecapsulationKey dk) noexcept;
};

extern template struct Scheme<MlKem512>;
extern template struct Scheme<MlKem768>;
extern template struct Scheme<MlKem1024>;

}  // namespace bnv::crypto::ml_kem
