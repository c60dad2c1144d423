// ML-DSA polynomial kernels on AVX2: eight 32-bit coefficients per register.
// Compiled with -mavx2 and run only on processors that report AVX2.
//
// Montgomery products follow the vectorised NTT technique of Seiler (2018) and
// the Dilithium round-3 documentation: AVX2 has no 32x32 -> high-32 multiply, so
// the even lanes and the odd lanes (shifted down) each take 32x32 -> 64-bit
// signed products. For a * z with the constant zq = z q^-1 mod 2^32:
//   t = lo32(a * zq) = lo32(lo32(a z) q^-1),   result = hi32(a z) - hi32(t q),
// which is exactly montgomery_reduce(a z): lo32(a z) = lo32(t q), so the high
// halves differ by (a z - t q) / 2^32 with no borrow.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/ml_dsa/kernels.hpp"
#include "crypto/ml_dsa/sampling_tail.hpp"

namespace bnv::crypto::ml_dsa {

namespace {

struct V {
    using R = __m256i;
    static constexpr std::size_t W = 8;

    static R load(const std::int32_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::int32_t* p, R v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    // Stores lane 0 alone.
    static void store_one(std::int32_t* p, R v) noexcept {
        *p = _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
    }
    static R set1(std::int32_t x) noexcept { return _mm256_set1_epi32(x); }
    static R add(R a, R b) noexcept { return _mm256_add_epi32(a, b); }
    static R sub(R a, R b) noexcept { return _mm256_sub_epi32(a, b); }

    // The odd 32-bit lanes moved into the even positions, for _mm256_mul_epi32.
    static R odd(R a) noexcept { return _mm256_srli_epi64(a, 32); }

    // From 64-bit differences whose low halves are zero: the high halves of
    // `even` (for lanes 0, 2, ...) and of `odd` (lanes 1, 3, ...).
    static R high_halves(R even, R odd_part) noexcept {
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd_part, 0xAA);
    }

    // montgomery_reduce(a * z) per lane; z1 and zq1 hold the factors of the odd
    // lanes in the even positions (for a broadcast factor, z and zq themselves).
    static R montgomery(R a, R z, R z1, R zq, R zq1) noexcept {
        const R q = set1(kQ);
        const R a1 = odd(a);
        const R p0 = _mm256_mul_epi32(a, z);
        const R p1 = _mm256_mul_epi32(a1, z1);
        const R t0 = _mm256_mul_epi32(a, zq);
        const R t1 = _mm256_mul_epi32(a1, zq1);
        return high_halves(_mm256_sub_epi32(p0, _mm256_mul_epi32(t0, q)),
                           _mm256_sub_epi32(p1, _mm256_mul_epi32(t1, q)));
    }

    // montgomery_reduce of two 64-bit sums (even and odd lanes).
    static R reduce_wide(R even, R odd_part) noexcept {
        const R q = set1(kQ);
        const R qinv = set1(static_cast<std::int32_t>(kQInv));
        const R t0 = _mm256_mul_epu32(even, qinv);  // low 32 bits: lo32(sum) q^-1
        const R t1 = _mm256_mul_epu32(odd_part, qinv);
        return high_halves(_mm256_sub_epi32(even, _mm256_mul_epi32(t0, q)),
                           _mm256_sub_epi32(odd_part, _mm256_mul_epi32(t1, q)));
    }

    static R product(R a, R b) noexcept {
        return reduce_wide(_mm256_mul_epi32(a, b), _mm256_mul_epi32(odd(a), odd(b)));
    }

    struct Accumulator {
        R even, odd;
    };
    static Accumulator accumulator() noexcept {
        return {_mm256_setzero_si256(), _mm256_setzero_si256()};
    }
    static void accumulate(Accumulator& acc, R a, R b) noexcept {
        acc.even = _mm256_add_epi64(acc.even, _mm256_mul_epi32(a, b));
        acc.odd = _mm256_add_epi64(acc.odd, _mm256_mul_epi32(odd(a), odd(b)));
    }
    static R reduce(const Accumulator& acc) noexcept { return reduce_wide(acc.even, acc.odd); }

    static R reduce32(R a) noexcept {
        const R t = _mm256_srai_epi32(_mm256_add_epi32(a, set1(1 << 22)), 23);
        return _mm256_sub_epi32(a, _mm256_mullo_epi32(t, set1(kQ)));
    }

    template <int N>
    static R srai(R a) noexcept {
        return _mm256_srai_epi32(a, N);
    }
    template <int N>
    static R srli(R a) noexcept {
        return _mm256_srli_epi32(a, N);
    }
    static R and_(R a, R b) noexcept { return _mm256_and_si256(a, b); }
    static R andnot(R a, R b) noexcept { return _mm256_andnot_si256(a, b); }
    static R or_(R a, R b) noexcept { return _mm256_or_si256(a, b); }
    static R xor_(R a, R b) noexcept { return _mm256_xor_si256(a, b); }
    static R mullo(R a, R b) noexcept { return _mm256_mullo_epi32(a, b); }
    static R abs(R a) noexcept { return _mm256_abs_epi32(a); }
    // (x * m) >> 48 per lane, for x < 2^24 and m < 2^32.
    static R quotient48(R x, R m) noexcept {
        const R p0 = _mm256_mul_epu32(x, m);
        const R p1 = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m);
        return _mm256_blend_epi32(_mm256_srli_epi64(p0, 48), _mm256_srli_epi64(p1, 16), 0xAA);
    }
    static bool any_negative(R a) noexcept {
        return _mm256_movemask_ps(_mm256_castsi256_ps(a)) != 0;
    }
    static std::int32_t sum(R a) noexcept {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        return _mm_cvtsi128_si32(s);
    }
    // Lane g (of 128 bits) = the 16 bytes at p + g * step.
    static R gather_groups(const std::uint8_t* p, std::size_t step) noexcept {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)), 1);
    }
    static R shuffle_bytes(R v, const std::array<std::int8_t, 16>& pattern) noexcept {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.data()));
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(m));
    }
    static R shift_right(R v, const std::array<std::int32_t, 4>& counts) noexcept {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data()));
        return _mm256_srlv_epi32(v, _mm256_broadcastsi128_si256(c));
    }
    template <int N>
    static R slli(R a) noexcept {
        return _mm256_slli_epi32(a, N);
    }

    static R load_bytes(const std::uint8_t* p) noexcept {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }

    // In-register layers. Each split is its own inverse, so merge repeats it:
    //   L = 4: 128-bit halves     x = a0..a3 b0..b3
    //   L = 2: 64-bit unpacks     x = a0 a1 b0 b1 a4 a5 b4 b5
    //   L = 1: 32-bit blends      x = a0 b0 a2 b2 a4 b4 a6 b6
    // and y holds the coefficient L after each.
    static constexpr std::array<std::array<std::uint8_t, 8>, 3> kLowSource = {{
        {0, 1, 2, 3, 8, 9, 10, 11},
        {0, 1, 8, 9, 4, 5, 12, 13},
        {0, 8, 2, 10, 4, 12, 6, 14},
    }};

    template <std::size_t L>
    static void split(R& a, R& b) noexcept {
        R x, y;
        if constexpr (L == 4) {
            x = _mm256_permute2x128_si256(a, b, 0x20);
            y = _mm256_permute2x128_si256(a, b, 0x31);
        } else if constexpr (L == 2) {
            x = _mm256_unpacklo_epi64(a, b);
            y = _mm256_unpackhi_epi64(a, b);
        } else {
            static_assert(L == 1);
            x = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
            y = _mm256_blend_epi32(_mm256_srli_epi64(a, 32), b, 0xAA);
        }
        a = x;
        b = y;
    }

    template <std::size_t L>
    static void merge(R& a, R& b) noexcept {
        split<L>(a, b);
    }

    template <std::size_t From, std::size_t To>
    static void transition(R& a, R& b) noexcept {
        merge<From>(a, b);
        split<To>(a, b);
    }
};

#include "crypto/ml_dsa/poly_simd.inc"

// kCompress[m]: the lanes whose bit is set in m, packed to the front, one lane
// number per byte, for _mm256_permutevar8x32_epi32.
constexpr std::array<std::uint64_t, 256> make_compress_table() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned out = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((m >> lane) & 1u) table[m] |= std::uint64_t{lane} << (8 * out++);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kCompress = make_compress_table();

// Stores the lanes of v selected by mask m contiguously at out; writes 8 lanes.
inline void compress_store(std::int32_t* out, __m256i v, unsigned m) noexcept {
    const __m256i index =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kCompress[m])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(v, index));
}

inline unsigned lane_mask(__m256i v) noexcept {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// Eight groups of three bytes per step: the 24 bytes are spread so that each
// 128-bit half holds its four groups, then each group becomes one 32-bit lane.
std::size_t sample_uniform(Poly& out, std::size_t count, const std::uint8_t* bytes,
                           std::size_t groups) noexcept {
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                           1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i low23 = _mm256_set1_epi32(0x7FFFFF);
    const __m256i q = _mm256_set1_epi32(kQ);
    std::size_t g = 0;
    for (; count + 8 <= kN && g + 8 <= groups; g += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 3 * g));
        v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), widen);
        v = _mm256_and_si256(v, low23);
        const unsigned m = lane_mask(_mm256_cmpgt_epi32(q, v));
        compress_store(out.c.data() + count, v, m);
        count += static_cast<std::size_t>(std::popcount(m));
    }
    return sample_uniform_tail(out, count, bytes + 3 * g, groups - g);
}

// Eight bytes (sixteen half-bytes) per step. The compress index depends only on
// which half-bytes were rejected.
std::size_t sample_bounded(Poly& out, std::size_t count, const std::uint8_t* bytes,
                           std::size_t length, std::int32_t eta) noexcept {
    const __m256i limit = _mm256_set1_epi32(eta == 2 ? 15 : 9);
    const __m256i eta_v = _mm256_set1_epi32(eta);
    const __m256i nibble = _mm256_set1_epi32(0x0F);
    std::size_t p = 0;
    for (; count + 16 <= kN && p + 8 <= length; p += 8) {
        const __m256i b =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + p)));
        const __m256i lo = _mm256_and_si256(b, nibble);
        const __m256i hi = _mm256_srli_epi32(b, 4);
        const __m256i u0 = _mm256_unpacklo_epi32(lo, hi);  // lo0 hi0 lo1 hi1 | lo4 hi4 lo5 hi5
        const __m256i u1 = _mm256_unpackhi_epi32(lo, hi);  // lo2 hi2 lo3 hi3 | lo6 hi6 lo7 hi7
        auto append = [&](__m256i v) {
            const unsigned m = lane_mask(_mm256_cmpgt_epi32(limit, v));
            if (eta == 2) {
                // v mod 5 = v - 5 floor(v 205 / 1024), exact for v < 16.
                const __m256i quotient =
                    _mm256_srli_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(205)), 10);
                v = _mm256_sub_epi32(v, _mm256_mullo_epi32(quotient, _mm256_set1_epi32(5)));
            }
            compress_store(out.c.data() + count, _mm256_sub_epi32(eta_v, v), m);
            count += static_cast<std::size_t>(std::popcount(m));
        };
        append(_mm256_permute2x128_si256(u0, u1, 0x20));
        append(_mm256_permute2x128_si256(u0, u1, 0x31));
    }
    return sample_bounded_tail(out, count, bytes + p, length - p, eta);
}

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {
    Backend::Avx2,
    vector_ntt::ntt,
    vector_ntt::inverse_ntt,
    vector_ntt::multiply,
    vector_ntt::multiply_accumulate,
    sample_uniform,
    sample_bounded,
    vector_ntt::below,
    vector_ntt::high_bits,
    vector_ntt::add_centered,
    vector_ntt::low_bits,
    vector_ntt::make_hints,
    vector_ntt::use_hints,
    vector_ntt::unpack_z,
    vector_ntt::unpack_t1,
};

}  // namespace bnv::crypto::ml_dsa
