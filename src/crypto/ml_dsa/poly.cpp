#include "crypto/ml_dsa/poly.hpp"

namespace bnv::crypto::ml_dsa {

// Cooley-Tukey butterflies (a, b) -> (a + zeta b, a - zeta b), with zeta b reduced
// by Montgomery into (-q, q) (|zeta| <= q/2 and |b| < 9q keep |zeta b| < q 2^31).
// Bounds: each layer adds less than q to a coefficient, so after 8 layers |a| < 9q
// before the final reduce32. The vector backends make the same operations.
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

// Gentleman-Sande butterflies (a, b) -> (a + b, zeta' (a - b)) with zeta' the
// negated factor. Bounds: sums double per layer while differences are reduced
// into (-q, q), so before the last layer |a| < 128q and a last-layer difference
// stays below 256q < 2^31; the final scaling brings everything back into (-q, q).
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
    for (std::int32_t& x : a.c) x = montgomery_reduce(std::int64_t{kInverseScale} * x);
}

void multiply(Poly& out, const Poly& a, const Poly& b) noexcept {
    for (std::size_t i = 0; i < kN; ++i)
        out.c[i] = montgomery_reduce(static_cast<std::int64_t>(a.c[i]) * b.c[i]);
}

void multiply_accumulate(Poly& out, const Poly* a, const Poly* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int64_t sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += static_cast<std::int64_t>(a[j].c[i]) * b[j].c[i];
        out.c[i] = montgomery_reduce(sum);
    }
}

}  // namespace bnv::crypto::ml_dsa
