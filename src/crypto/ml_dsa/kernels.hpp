#pragma once
// The polynomial kernels of ML-DSA behind one table of functions, one table per
// backend: portable scalar code everywhere and, on x86-64, AVX2 (8 coefficients
// per register) and AVX-512 (16 per register). Every backend returns exactly the
// same values as the scalar one for the same inputs, coefficient for coefficient,
// so that keys and signatures never depend on the processor.
//
// A key generation, signature or verification reads the table in use once and
// uses it throughout. The family (ml_dsa_kernels()) chooses the widest backend the
// processor runs; tests and benchmarks switch it with UseBackend (crypto/cpu.hpp).

#include <cstddef>
#include <cstdint>

#include "crypto/cpu.hpp"
#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// Bytes a sampler may read past the end of the data it is given (and ignore).
inline constexpr std::size_t kSampleReadSlack = 64;

struct Kernels {
    Backend backend;

    // The transforms and products of poly.hpp, with the same bounds.
    void (*ntt)(Poly& a) noexcept;
    void (*inverse_ntt)(Poly& a) noexcept;
    void (*multiply)(Poly& out, const Poly& a, const Poly& b) noexcept;
    // out = sum_{j<n} a[j] * b[j] * 2^-32 coefficient-wise, one Montgomery reduction
    // per coefficient. Inputs |x| < q; 1 <= n <= 8.
    void (*multiply_accumulate)(Poly& out, const Poly* a, const Poly* b, std::size_t n) noexcept;

    // RejNTTPoly's inner step (CoeffFromThreeBytes, FIPS 204 Algorithm 14): reads
    // `groups` groups of three bytes and appends every 23-bit value below q to
    // out.c[count...], stopping at 256 coefficients. Returns the new count. May read
    // up to kSampleReadSlack bytes past the groups. Public data only.
    std::size_t (*sample_uniform)(Poly& out, std::size_t count, const std::uint8_t* bytes,
                                  std::size_t groups) noexcept;

    // RejBoundedPoly's inner step (CoeffFromHalfByte, Algorithm 15) for eta 2 or 4:
    // reads `length` bytes, low half-byte first, and appends the coefficient of every
    // accepted half-byte, stopping at 256. Returns the new count. May read up to
    // kSampleReadSlack bytes past the end. The values are secret; which half-bytes
    // are rejected is not (it is independent of the accepted values), and is the only
    // thing the running time or any memory index may depend on.
    std::size_t (*sample_bounded)(Poly& out, std::size_t count, const std::uint8_t* bytes,
                                  std::size_t length, std::int32_t eta) noexcept;

    // Rounding (FIPS 204 section 7.4) over whole polynomials, with gamma2 one of
    // (q - 1) / 88 and (q - 1) / 32. None branches on or indexes by a coefficient.
    //
    // Whether every |a[i]| < bound, for centered a (|a[i]| < 2^31); looks at all
    // coefficients whatever their values.
    bool (*below)(const Poly& a, std::int32_t bound) noexcept;
    // w = freeze(w) (into [0, q)) and w1 = HighBits(w); input |w| < q.
    void (*high_bits)(Poly& w1, Poly& w, std::int32_t gamma2) noexcept;
    // z = mod+-(y + cy): y in (-gamma1, gamma1], |cy| < q.
    void (*add_centered)(Poly& z, const Poly& y, const Poly& cy) noexcept;
    // r = freeze(w - cs2) and r0 = LowBits(r): w in [0, q), |cs2| < q.
    void (*low_bits)(Poly& r0, Poly& r, const Poly& w, const Poly& cs2,
                     std::int32_t gamma2) noexcept;
    // ct0 = mod+-(ct0) in place, then h = MakeHint(-ct0, freeze(r + ct0)) as 0 or 1
    // per coefficient; returns the number of ones. r in [0, q), input |ct0| < q.
    std::int32_t (*make_hints)(Poly& h, Poly& ct0, const Poly& r, std::int32_t gamma2) noexcept;
    // w1 = UseHint(h, freeze(w)), h given as 256 bytes of 0 or 1; |w| < q.
    // Verification only.
    void (*use_hints)(Poly& w1, const Poly& w, const std::uint8_t* h, std::int32_t gamma2) noexcept;

    // Unpacking of the wide public fields (FIPS 204 Algorithms 19 and 23): reads
    // exactly 32 * bits bytes.
    // z = gamma1 - field for 256 fields of `bits` bits: 18 (gamma1 = 2^17) or 20
    // (gamma1 = 2^19).
    void (*unpack_z)(Poly& z, const std::uint8_t* in, int bits) noexcept;
    // t1 * 2^d for 256 fields of 10 bits.
    void (*unpack_t1)(Poly& t, const std::uint8_t* in) noexcept;
};

// The family: Avx512, Avx2 and Portable tables.
KernelTables<Kernels>& ml_dsa_kernels() noexcept;

// The table in use for this process.
inline const Kernels& kernels() noexcept { return ml_dsa_kernels().active(); }

// The scalar kernels, the reference for all others.
extern const Kernels kScalarKernels;

}  // namespace bnv::crypto::ml_dsa
