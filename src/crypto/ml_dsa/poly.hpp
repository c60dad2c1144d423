#pragma once
// Arithmetic in R_q = Z_q[X]/(X^256 + 1) for FIPS 204: modular reduction without
// division, the number-theoretic transform (Algorithms 41 and 42) in Montgomery
// form, and the rounding functions Power2Round, Decompose, MakeHint and UseHint
// (Algorithms 35 to 40).
//
// Bounds: unless a function says otherwise, every coefficient of a polynomial, in
// either domain, lies strictly between -q and q. All functions here run in time
// independent of coefficient values, except use_hint, which only sees public data.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ml_dsa/ntt_tables.hpp"
#include "crypto/ml_dsa/params.hpp"

namespace bnv::crypto::ml_dsa {

// Left uninitialised by default (the hot paths write every coefficient before
// reading it); Poly{} is the zero polynomial.
struct Poly {
    std::array<std::int32_t, kN> c;
};

template <std::size_t N>
using PolyVec = std::array<Poly, N>;

// a * 2^-32 mod q, in (-q, q), for |a| < q * 2^31.
constexpr std::int32_t montgomery_reduce(std::int64_t a) noexcept {
    const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * kQInv);
    return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// A value congruent to a mod q in [-6283009, 6283008], for a <= 2^31 - 2^22 - 1.
// Subtracts round(a / 2^23) * q; 2^23 is close to q, so a shift replaces division.
constexpr std::int32_t reduce32(std::int32_t a) noexcept {
    const std::int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// Adds q to a negative value.
constexpr std::int32_t add_q_if_negative(std::int32_t a) noexcept { return a + ((a >> 31) & kQ); }

// The representative of a mod q in [0, q), for the range of reduce32.
constexpr std::int32_t freeze(std::int32_t a) noexcept { return add_q_if_negative(reduce32(a)); }

// The representative of a mod q in [-(q-1)/2, (q-1)/2] (the mod± of FIPS 204).
constexpr std::int32_t centered(std::int32_t a) noexcept {
    const std::int32_t r = freeze(a);
    return r - ((((kQ - 1) / 2 - r) >> 31) & kQ);
}

// |a| for |a| < 2^31, without a branch.
constexpr std::int32_t abs_value(std::int32_t a) noexcept {
    const std::int32_t sign = a >> 31;
    return (a ^ sign) - sign;
}

// Whether every coefficient of a centered polynomial has |coefficient| < bound.
// Looks at all coefficients whatever their values.
constexpr bool norm_below(const Poly& a, std::int32_t bound) noexcept {
    std::int32_t over = 0;
    for (const std::int32_t x : a.c) over |= (bound - 1 - abs_value(x));
    return over >= 0;
}

template <std::size_t N>
constexpr bool norm_below(const PolyVec<N>& v, std::int32_t bound) noexcept {
    bool ok = true;
    for (const Poly& p : v) ok &= norm_below(p, bound);
    return ok;
}

// The scalar transforms and products; kernels.hpp has them for every backend.
//
// In-place NTT (FIPS 204 Algorithm 41). Input |a| < q; output in
// [-6283009, 6283008], so |a| < q.
void ntt(Poly& a) noexcept;

// In-place inverse NTT (Algorithm 42), with the factor 2^32 folded in: for `a` the
// Montgomery product of two transforms (see multiply), the result is the ordinary
// product. Input |a| < q; output |a| < q.
void inverse_ntt(Poly& a) noexcept;

// out = a * b * 2^-32 coefficient-wise (NTT domain). Inputs |x| < q; output |x| < q.
void multiply(Poly& out, const Poly& a, const Poly& b) noexcept;

// out = sum_{j<n} a[j] * b[j] * 2^-32 coefficient-wise, one Montgomery reduction
// per coefficient. Inputs |x| < q and n <= 8 keep the sum below 8 q^2 < q * 2^31,
// so the output has |x| < q.
void multiply_accumulate(Poly& out, const Poly* a, const Poly* b, std::size_t n) noexcept;

// Power2Round (Algorithm 35) of r in [0, q): r = high * 2^13 + low with low in
// (-2^12, 2^12].
struct Split {
    std::int32_t high;
    std::int32_t low;
};

constexpr Split power2round(std::int32_t r) noexcept {
    const std::int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
    return {high, r - (high << kD)};
}

// Decompose (Algorithm 36) of r in [0, q) for alpha = 2 * gamma2: r = high * alpha
// + low with low in (-gamma2, gamma2], except that the top value (q-1)/alpha of
// `high` wraps to 0 with low reduced by one.
//
// high = floor((r + gamma2 - 1) / alpha) is computed as a multiplication by
// m = floor(2^48 / alpha) + 1 and a shift: with x < 2^24 and alpha < 2^20, the
// error x * (m * alpha - 2^48) / 2^48 stays below 1/16, so the quotient is exact,
// and no division by a secret-dependent value is ever made.
template <std::int32_t Gamma2>
constexpr Split decompose(std::int32_t r) noexcept {
    constexpr std::int32_t alpha = 2 * Gamma2;
    constexpr std::int32_t top = (kQ - 1) / alpha;
    constexpr int shift = 48;
    constexpr std::uint64_t reciprocal = (std::uint64_t{1} << shift) / alpha + 1;
    static_assert(static_cast<std::uint32_t>(kQ + Gamma2) < (1u << 24) && alpha < (1 << 20));

    const std::uint64_t x = static_cast<std::uint64_t>(r) + Gamma2 - 1;
    const auto high = static_cast<std::int32_t>((x * reciprocal) >> shift);
    const std::int32_t wrap = (top - 1 - high) >> 31;  // -1 when high == top, else 0
    return {high & ~wrap, r - high * alpha + wrap};
}

// MakeHint (Algorithm 39) as 0 or 1: whether HighBits(r) != HighBits(r + z), for
// r in [0, q) and |z| < q.
template <std::int32_t Gamma2>
constexpr std::int32_t make_hint(std::int32_t z, std::int32_t r) noexcept {
    const std::int32_t moved = freeze(r + z);
    const auto diff =
        static_cast<std::uint32_t>(decompose<Gamma2>(r).high ^ decompose<Gamma2>(moved).high);
    return static_cast<std::int32_t>((diff | (0u - diff)) >> 31);
}

// UseHint (Algorithm 40) for r in [0, q). Verification only: branches on public data.
template <std::int32_t Gamma2>
constexpr std::int32_t use_hint(bool hint, std::int32_t r) noexcept {
    constexpr std::int32_t m = (kQ - 1) / (2 * Gamma2);
    const Split s = decompose<Gamma2>(r);
    if (!hint) return s.high;
    if (s.low > 0) return s.high + 1 == m ? 0 : s.high + 1;
    return s.high == 0 ? m - 1 : s.high - 1;
}

}  // namespace bnv::crypto::ml_dsa
