#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

namespace {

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

// zeta = 1753 is a primitive 512th root of unity mod q (FIPS 204, section 7.5).
// kZetas[k] = zeta^BitRev8(k) * 2^32 mod q: the NTT's twiddle factors in
// Montgomery form, so that montgomery_reduce(kZetas[k] * a) = zeta^BitRev8(k) * a.
constexpr std::array<std::int32_t, kN> make_zetas() noexcept {
    std::array<std::int32_t, kN> zetas{};
    constexpr std::uint64_t kMont = (std::uint64_t{1} << 32) % static_cast<std::uint64_t>(kQ);
    for (unsigned k = 0; k < kN; ++k)
        zetas[k] = to_centered(mul_mod(pow_mod(1753, bit_reverse8(k)), kMont));
    return zetas;
}

constexpr std::array<std::int32_t, kN> kZetas = make_zetas();
static_assert(pow_mod(1753, 256) == static_cast<std::uint64_t>(kQ) - 1);  // zeta^256 = -1

// 2^64 / 256 = 2^56 mod q: removes the factor 256 the inverse butterflies leave,
// plus the 2^-32 of the preceding Montgomery product and of this multiplication.
constexpr std::int64_t kInverseScale = to_centered(pow_mod(2, 56));

}  // namespace

// Bounds: each layer adds less than q to a coefficient, so after 8 layers |a| < 9q
// before the final reduction.
void ntt(Poly& a) noexcept {
    std::size_t k = 0;
    for (std::size_t len = 128; len >= 1; len >>= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int64_t zeta = kZetas[++k];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = montgomery_reduce(zeta * a.c[j + len]);
                a.c[j + len] = a.c[j] - t;
                a.c[j] = a.c[j] + t;
            }
        }
    }
    for (std::int32_t& x : a.c) x = reduce32(x);
}

// Bounds: sums double per layer while differences are reduced, so a coefficient
// reaches at most 256 * (q - 1) < 2^31 before the final scaling.
void inverse_ntt(Poly& a) noexcept {
    std::size_t k = kN;
    for (std::size_t len = 1; len < kN; len <<= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int64_t zeta = -kZetas[--k];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = a.c[j];
                a.c[j] = t + a.c[j + len];
                a.c[j + len] = montgomery_reduce(zeta * (t - a.c[j + len]));
            }
        }
    }
    for (std::int32_t& x : a.c) x = montgomery_reduce(kInverseScale * x);
}

void multiply(Poly& out, const Poly& a, const Poly& b) noexcept {
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = montgomery_reduce(static_cast<std::int64_t>(a.c[i]) * b.c[i]);
}

}  // namespace bnv::crypto::ml_dsa
