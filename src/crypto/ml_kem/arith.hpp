#pragma once
// Arithmetic modulo q = 3329 on 16-bit signed coefficients, as every backend uses
// it: Montgomery multiplication with R = 2^16, Barrett reduction, and the twiddle
// factors of the NTT (FIPS 203, section 4.3, with zeta = 17).
//
// Every function here is branch-free and free of secret-dependent memory access;
// the tables are indexed by loop position only.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ml_kem/params.hpp"

namespace bnv::crypto::ml_kem {

// q^-1 mod 2^16, as a signed 16-bit value: 3329 * -3327 = -11075583 = 1 - 169 * 2^16.
inline constexpr std::int16_t kQInv = -3327;
// round(2^26 / q), the Barrett constant.
inline constexpr std::int16_t kBarrettV = 20159;

// a * 2^-16 mod q for |a| < q * 2^15, with a result in (-q, q):
// t = a * q^-1 mod 2^16 (signed) makes a - t*q divisible by 2^16, and
// |a - t*q| < q*2^15 + 2^15*q, so the quotient lies strictly inside (-q, q).
constexpr std::int16_t montgomery_reduce(std::int32_t a) noexcept {
    const auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQInv);
    return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

// a * b * 2^-16 mod q, in (-q, q) when |a * b| < q * 2^15: callers keep one factor
// inside (-q, q); the other may be any 16-bit value.
constexpr std::int16_t mont_mul(std::int16_t a, std::int16_t b) noexcept {
    return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}

// The representative of a mod q in [-(q-1)/2, (q-1)/2] for every 16-bit a
// (checked below for all 65536 inputs): a - q * round(a * v / 2^26).
constexpr std::int16_t barrett_reduce(std::int16_t a) noexcept {
    const std::int32_t t = (static_cast<std::int32_t>(kBarrettV) * a + (1 << 25)) >> 26;
    return static_cast<std::int16_t>(a - t * kQ);
}

// The representative in [0, q) of an a in (-q, q): adds q to a negative a
// through a mask, not a branch.
constexpr std::int16_t add_q_if_negative(std::int16_t a) noexcept {
    return static_cast<std::int16_t>(a + ((a >> 15) & kQ));
}

// The representative in [0, q) of any 16-bit a.
constexpr std::int16_t canonical(std::int16_t a) noexcept {
    return add_q_if_negative(barrett_reduce(a));
}

namespace detail {

constexpr std::int64_t pow_mod(std::int64_t base, std::int64_t e) {
    std::int64_t r = 1;
    base %= kQ;
    for (; e > 0; e >>= 1, base = base * base % kQ)
        if (e & 1) r = r * base % kQ;
    return r;
}

constexpr unsigned bit_reverse7(unsigned i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 7; ++b) r |= ((i >> b) & 1U) << (6 - b);
    return r;
}

// x * 2^16 mod q as the centered representative, the form mont_mul wants.
constexpr std::int16_t to_montgomery_centered(std::int64_t x) {
    std::int64_t r = x * 65536 % kQ;
    if (r > kQ / 2) r -= kQ;
    return static_cast<std::int16_t>(r);
}

constexpr bool barrett_is_centered() {
    for (std::int32_t a = -32768; a < 32768; ++a) {
        const std::int32_t r = barrett_reduce(static_cast<std::int16_t>(a));
        if (r < -(kQ - 1) / 2 || r > (kQ - 1) / 2 || (a - r) % kQ != 0) return false;
    }
    return true;
}

}  // namespace detail

static_assert((static_cast<std::uint32_t>(kQ * kQInv) & 0xFFFF) == 1);
static_assert(detail::barrett_is_centered());

// zetas[i] = zeta^BitRev7(i) * 2^16 mod q (centered), i = 0..127: the twiddle
// factors of NTT (Algorithm 9) in the order it uses them, from index 1 on; the
// inverse (Algorithm 10) runs through them backwards.
inline constexpr std::array<std::int16_t, 128> kZetas = [] {
    std::array<std::int16_t, 128> z{};
    for (unsigned i = 0; i < 128; ++i)
        z[i] = detail::to_montgomery_centered(detail::pow_mod(17, detail::bit_reverse7(i)));
    return z;
}();

// gammas[i] = zeta^(2 BitRev7(i) + 1) * 2^16 mod q (centered): the moduli
// X^2 - gamma of MultiplyNTTs (Algorithm 11).
inline constexpr std::array<std::int16_t, 128> kGammas = [] {
    std::array<std::int16_t, 128> g{};
    for (unsigned i = 0; i < 128; ++i)
        g[i] = detail::to_montgomery_centered(detail::pow_mod(17, 2 * detail::bit_reverse7(i) + 1));
    return g;
}();

// 2^32 mod q: mont_mul(x, kMontSquare) = x * 2^16 mod q, the Montgomery form of x.
inline constexpr std::int16_t kMontSquare = static_cast<std::int16_t>((std::int64_t{1} << 32) % kQ);
// 2^32 / 128 mod q: the last step of the inverse NTT multiplies by 128^-1 (FIPS
// 203 writes 3303) and by 2^16, which cancels the 2^-16 that the products of
// MultiplyNTTs carry.
inline constexpr std::int16_t kInverseNttScale =
    static_cast<std::int16_t>((std::int64_t{1} << 32) % kQ * detail::pow_mod(128, kQ - 2) % kQ);
static_assert(detail::pow_mod(128, kQ - 2) == 3303);

// Compress_d(x) = round(2^d * x / q) mod 2^d for x in [0, q) (FIPS 203, eq. 4.7),
// without a division: floor((2^d x + 1664) / q) equals floor((2^d x + 1664) * M
// / 2^36) with M = ceil(2^36 / q) for every numerator below 2^23 (checked below
// for every x and d); 1664 = (q - 1) / 2, and an integer numerator makes the
// half of q/2 irrelevant.
inline constexpr std::uint64_t kCompressMagic = ((std::uint64_t{1} << 36) + kQ - 1) / kQ;

template <unsigned D>
constexpr std::uint16_t compress(std::int16_t x) noexcept {
    // A 32 x 32 -> 64-bit product, which vectorises: n < 2^23, the magic < 2^25.
    const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << D) + 1664;
    const std::uint64_t product = std::uint64_t{n} * static_cast<std::uint32_t>(kCompressMagic);
    return static_cast<std::uint16_t>((product >> 36) & ((1U << D) - 1));
}

// Decompress_d(y) = round(q * y / 2^d) (FIPS 203, eq. 4.8), in [0, q].
template <unsigned D>
constexpr std::int16_t decompress(std::uint16_t y) noexcept {
    return static_cast<std::int16_t>((static_cast<std::uint32_t>(y) * kQ + (1U << (D - 1))) >> D);
}

namespace detail {
template <unsigned D>
constexpr bool compress_is_exact() {
    for (std::int32_t x = 0; x < kQ; ++x) {
        const std::int64_t n = (std::int64_t{x} << D) + (kQ - 1) / 2;
        if (compress<D>(static_cast<std::int16_t>(x)) != (n / kQ) % (1 << D)) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::compress_is_exact<1>() && detail::compress_is_exact<4>() &&
              detail::compress_is_exact<5>() && detail::compress_is_exact<10>() &&
              detail::compress_is_exact<11>());

}  // namespace bnv::crypto::ml_kem
