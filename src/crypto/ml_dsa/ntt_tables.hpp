#pragma once
// Twiddle factors of the ML-DSA number-theoretic transform (FIPS 204, section 7.5
// and Appendix B), shared by the scalar transform and the vector backends so that
// every backend multiplies by exactly the same representatives.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/ml_dsa/params.hpp"

namespace bnv::crypto::ml_dsa {

// q^-1 mod 2^32, for Montgomery reduction with R = 2^32.
inline constexpr std::uint32_t kQInv = 58728449;
static_assert(static_cast<std::uint32_t>(kQ) * kQInv == 1u);

namespace ntt_detail {

constexpr std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) noexcept {
    return a * b % static_cast<std::uint64_t>(kQ);
}

constexpr std::uint64_t pow_mod(std::uint64_t base, unsigned exponent) noexcept {
    std::uint64_t result = 1;
    for (unsigned i = 0; i < exponent; ++i) result = mul_mod(result, base);
    return result;
}

constexpr unsigned bit_reverse8(unsigned k) noexcept {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1u) << (7 - i);
    return r;
}

// A value of [0, q) as its representative in (-q/2, q/2].
constexpr std::int32_t to_centered(std::uint64_t v) noexcept {
    const auto s = static_cast<std::int32_t>(v);
    return s > kQ / 2 ? s - kQ : s;
}

constexpr std::array<std::int32_t, kN> make_zetas() noexcept {
    std::array<std::int32_t, kN> zetas{};
    constexpr std::uint64_t kMont = (std::uint64_t{1} << 32) % static_cast<std::uint64_t>(kQ);
    for (unsigned k = 0; k < kN; ++k)
        zetas[k] = to_centered(mul_mod(pow_mod(1753, bit_reverse8(k)), kMont));
    return zetas;
}

static_assert(pow_mod(1753, 256) == static_cast<std::uint64_t>(kQ) - 1);  // zeta^256 = -1

}  // namespace ntt_detail

// zeta = 1753 is a primitive 512th root of unity mod q. kZetas[k] =
// zeta^BitRev8(k) * 2^32 mod q in (-q/2, q/2]: the twiddle factors in Montgomery
// form, so that montgomery_reduce(kZetas[k] * a) = zeta^BitRev8(k) * a mod q.
// Butterfly m of the layer with half-length len (FIPS 204 Algorithm 41) uses
// kZetas[128 / len + m]; the inverse transform uses -kZetas[256 / len - 1 - m].
inline constexpr std::array<std::int32_t, kN> kZetas = ntt_detail::make_zetas();

// The same factors times q^-1 mod 2^32: vector backends form the Montgomery
// quotient lo32(a * zeta * q^-1) as one product with this constant.
constexpr std::int32_t times_qinv(std::int32_t zeta) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(zeta) * kQInv);
}

// 2^64 / 256 = 2^56 mod q: removes the factor 256 the inverse butterflies leave,
// plus the 2^-32 of the preceding Montgomery product and of this multiplication.
inline constexpr std::int32_t kInverseScale = ntt_detail::to_centered(ntt_detail::pow_mod(2, 56));

}  // namespace bnv::crypto::ml_dsa
