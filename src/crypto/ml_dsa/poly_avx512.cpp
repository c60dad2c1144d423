// ML-DSA polynomial kernels on AVX-512: sixteen 32-bit coefficients per register.
// Compiled with -mavx512f -mavx512bw (and VL, DQ) and run only on processors that
// report AVX-512 F, VL, BW and DQ.
//
// The Montgomery products are those of poly_avx2.cpp on twice the lanes. The
// in-register layers gather butterfly partners with two-source permutes, and the
// samplers pack accepted lanes with the compress instruction (to a register, then
// one plain store).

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

// GCC 12's AVX-512 headers build the unmasked forms of many intrinsics on an
// "undefined" register made by self-assignment, which its own -Wuninitialized then
// reports wherever one is inlined. The zero-masking forms with every lane selected
// are the same instructions without the report, so the kernels below use them (as
// the SHA-2 and ML-KEM AVX-512 kernels do).
constexpr __mmask16 k32 = 0xFFFF;  // all sixteen 32-bit lanes
constexpr __mmask8 k64 = 0xFF;     // all eight 64-bit lanes

// For the layer with half-length L: the 16 indices in [0, 32) with bit L clear,
// in order (the lower inputs of the 16 butterflies of two registers), or, with
// `upper`, those with it set.
constexpr std::array<std::uint8_t, 16> butterfly_inputs(std::size_t len, bool upper) {
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 32; ++i)
        if (((i & len) != 0) == upper) out[n++] = static_cast<std::uint8_t>(i);
    return out;
}

// Permute indices: split (lanes of x or y from a, b) and merge (lanes of a or b
// from x, y), as 32-bit lanes for _mm512_permutex2var_epi32.
struct SplitIndices {
    std::array<std::int32_t, 16> x{}, y{}, a{}, b{};
};

constexpr SplitIndices make_split_indices(std::size_t len) {
    SplitIndices s;
    const auto low = butterfly_inputs(len, false);
    const auto high = butterfly_inputs(len, true);
    for (std::size_t j = 0; j < 16; ++j) {
        s.x[j] = low[j];
        s.y[j] = high[j];
        // Coefficient low[j] sits in x lane j (index j), high[j] in y lane j (16 + j).
        const std::size_t from_low = low[j], from_high = high[j];
        (from_low < 16 ? s.a[from_low] : s.b[from_low - 16]) = static_cast<std::int32_t>(j);
        (from_high < 16 ? s.a[from_high] : s.b[from_high - 16]) = static_cast<std::int32_t>(16 + j);
    }
    return s;
}

// From the split of `from` to the split of `to`: lane j of the new x (y) takes
// the coefficient butterfly_inputs(to, false (true))[j] from where the split of
// `from` holds it (x lane p: index p; y lane p: 16 + p).
struct TransitionIndices {
    std::array<std::int32_t, 16> x{}, y{};
};

constexpr TransitionIndices make_transition_indices(std::size_t from, std::size_t to) {
    const auto old_low = butterfly_inputs(from, false);
    const auto old_high = butterfly_inputs(from, true);
    auto position = [&](std::uint8_t coefficient) {
        for (std::size_t p = 0; p < 16; ++p) {
            if (old_low[p] == coefficient) return static_cast<std::int32_t>(p);
            if (old_high[p] == coefficient) return static_cast<std::int32_t>(16 + p);
        }
        return std::int32_t{-1};
    };
    TransitionIndices t;
    const auto new_low = butterfly_inputs(to, false);
    const auto new_high = butterfly_inputs(to, true);
    for (std::size_t j = 0; j < 16; ++j) {
        t.x[j] = position(new_low[j]);
        t.y[j] = position(new_high[j]);
    }
    return t;
}

constexpr std::array<SplitIndices, 4> kSplit = {make_split_indices(8), make_split_indices(4),
                                                make_split_indices(2), make_split_indices(1)};

constexpr std::size_t split_slot(std::size_t len) {
    return len == 8 ? 0 : len == 4 ? 1 : len == 2 ? 2 : 3;
}

struct V {
    using R = __m512i;
    static constexpr std::size_t W = 16;

    static R load(const std::int32_t* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(std::int32_t* p, R v) noexcept { _mm512_storeu_si512(p, v); }
    // Stores lane 0 alone.
    static void store_one(std::int32_t* p, R v) noexcept { _mm512_mask_storeu_epi32(p, 1, v); }
    static R set1(std::int32_t x) noexcept { return _mm512_set1_epi32(x); }
    static R add(R a, R b) noexcept { return _mm512_add_epi32(a, b); }
    static R sub(R a, R b) noexcept { return _mm512_sub_epi32(a, b); }

    static R odd(R a) noexcept { return _mm512_maskz_srli_epi64(k64, a, 32); }
    static R high_halves(R even, R odd_part) noexcept {
        return _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(k64, even, 32), odd_part);
    }

    // montgomery_reduce(a * z) per lane; z1 and zq1 hold the factors of the odd
    // lanes in the even positions (for a broadcast factor, z and zq themselves).
    static R montgomery(R a, R z, R z1, R zq, R zq1) noexcept {
        const R q = set1(kQ);
        const R a1 = odd(a);
        const R p0 = _mm512_maskz_mul_epi32(k64, a, z);
        const R p1 = _mm512_maskz_mul_epi32(k64, a1, z1);
        const R t0 = _mm512_maskz_mul_epi32(k64, a, zq);
        const R t1 = _mm512_maskz_mul_epi32(k64, a1, zq1);
        return high_halves(_mm512_sub_epi32(p0, _mm512_maskz_mul_epi32(k64, t0, q)),
                           _mm512_sub_epi32(p1, _mm512_maskz_mul_epi32(k64, t1, q)));
    }

    static R reduce_wide(R even, R odd_part) noexcept {
        const R q = set1(kQ);
        const R qinv = set1(static_cast<std::int32_t>(kQInv));
        const R t0 = _mm512_maskz_mul_epu32(k64, even, qinv);
        const R t1 = _mm512_maskz_mul_epu32(k64, odd_part, qinv);
        return high_halves(_mm512_sub_epi32(even, _mm512_maskz_mul_epi32(k64, t0, q)),
                           _mm512_sub_epi32(odd_part, _mm512_maskz_mul_epi32(k64, t1, q)));
    }

    static R product(R a, R b) noexcept {
        return reduce_wide(_mm512_maskz_mul_epi32(k64, a, b),
                           _mm512_maskz_mul_epi32(k64, odd(a), odd(b)));
    }

    struct Accumulator {
        R even, odd;
    };
    static Accumulator accumulator() noexcept {
        return {_mm512_setzero_si512(), _mm512_setzero_si512()};
    }
    static void accumulate(Accumulator& acc, R a, R b) noexcept {
        acc.even = _mm512_add_epi64(acc.even, _mm512_maskz_mul_epi32(k64, a, b));
        acc.odd = _mm512_add_epi64(acc.odd, _mm512_maskz_mul_epi32(k64, odd(a), odd(b)));
    }
    static R reduce(const Accumulator& acc) noexcept { return reduce_wide(acc.even, acc.odd); }

    static R reduce32(R a) noexcept {
        const R t = _mm512_maskz_srai_epi32(k32, _mm512_add_epi32(a, set1(1 << 22)), 23);
        return _mm512_sub_epi32(a, _mm512_mullo_epi32(t, set1(kQ)));
    }

    template <int N>
    static R srai(R a) noexcept {
        return _mm512_maskz_srai_epi32(k32, a, N);
    }
    template <int N>
    static R srli(R a) noexcept {
        return _mm512_maskz_srli_epi32(k32, a, N);
    }
    static R and_(R a, R b) noexcept { return _mm512_and_si512(a, b); }
    static R andnot(R a, R b) noexcept { return _mm512_maskz_andnot_epi32(k32, a, b); }
    static R or_(R a, R b) noexcept { return _mm512_or_si512(a, b); }
    static R xor_(R a, R b) noexcept { return _mm512_xor_si512(a, b); }
    static R mullo(R a, R b) noexcept { return _mm512_mullo_epi32(a, b); }
    static R abs(R a) noexcept { return _mm512_maskz_abs_epi32(k32, a); }
    static R quotient48(R x, R m) noexcept {
        const R p0 = _mm512_maskz_mul_epu32(k64, x, m);
        const R p1 = _mm512_maskz_mul_epu32(k64, _mm512_maskz_srli_epi64(k64, x, 32), m);
        return _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(k64, p0, 48),
                                       _mm512_maskz_srli_epi64(k64, p1, 16));
    }
    static bool any_negative(R a) noexcept { return _mm512_movepi32_mask(a) != 0; }
    static std::int32_t sum(R a) noexcept {
        // Halve the width three times, then add the last two lanes (GCC's
        // _mm512_reduce_add_epi32 extracts with the unmasked forms).
        const __m256i h = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, a, 0),
                                           _mm512_maskz_extracti64x4_epi64(0xF, a, 1));
        __m128i q = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        q = _mm_add_epi32(q, _mm_unpackhi_epi64(q, q));
        return _mm_cvtsi128_si32(_mm_add_epi32(q, _mm_shuffle_epi32(q, 1)));
    }
    // Lane g (of 128 bits) = the 16 bytes at p + g * step.
    static R gather_groups(const std::uint8_t* p, std::size_t step) noexcept {
        auto at = [&](std::size_t g) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g * step));
        };
        R v = _mm512_castsi128_si512(at(0));
        v = _mm512_inserti32x4(v, at(1), 1);
        v = _mm512_inserti32x4(v, at(2), 2);
        return _mm512_inserti32x4(v, at(3), 3);
    }
    static R shuffle_bytes(R v, const std::array<std::int8_t, 16>& pattern) noexcept {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.data()));
        return _mm512_shuffle_epi8(v, _mm512_maskz_broadcast_i32x4(k32, m));
    }
    static R shift_right(R v, const std::array<std::int32_t, 4>& counts) noexcept {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data()));
        return _mm512_maskz_srlv_epi32(k32, v, _mm512_maskz_broadcast_i32x4(k32, c));
    }
    template <int N>
    static R slli(R a) noexcept {
        return _mm512_maskz_slli_epi32(k32, a, N);
    }

    static R load_bytes(const std::uint8_t* p) noexcept {
        return _mm512_maskz_cvtepu8_epi32(k32,
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }

    static constexpr std::array<std::array<std::uint8_t, 16>, 4> kLowSource = {
        butterfly_inputs(8, false), butterfly_inputs(4, false), butterfly_inputs(2, false),
        butterfly_inputs(1, false)};

    template <std::size_t L>
    static void split(R& a, R& b) noexcept {
        const SplitIndices& s = kSplit[split_slot(L)];
        const R x = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(s.x.data()), b);
        const R y = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(s.y.data()), b);
        a = x;
        b = y;
    }

    template <std::size_t From, std::size_t To>
    static void transition(R& a, R& b) noexcept {
        static constexpr TransitionIndices t = make_transition_indices(From, To);
        const R x = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(t.x.data()), b);
        const R y = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(t.y.data()), b);
        a = x;
        b = y;
    }

    template <std::size_t L>
    static void merge(R& a, R& b) noexcept {
        const SplitIndices& s = kSplit[split_slot(L)];
        const R x = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(s.a.data()), b);
        const R y = _mm512_permutex2var_epi32(a, _mm512_loadu_si512(s.b.data()), b);
        a = x;
        b = y;
    }
};

#include "crypto/ml_dsa/poly_simd.inc"

// Sixteen groups of three bytes per step: each 128-bit quarter receives the
// twelve bytes of its four groups, then each group becomes one 32-bit lane.
std::size_t sample_uniform(Poly& out, std::size_t count, const std::uint8_t* bytes,
                           std::size_t groups) noexcept {
    const __m512i spread = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m512i widen = _mm512_maskz_broadcast_i32x4(
        k32, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    const __m512i low23 = _mm512_set1_epi32(0x7FFFFF);
    const __m512i q = _mm512_set1_epi32(kQ);
    std::size_t g = 0;
    for (; count + 16 <= kN && g + 16 <= groups; g += 16) {
        __m512i v = _mm512_loadu_si512(bytes + 3 * g);
        v = _mm512_shuffle_epi8(_mm512_maskz_permutexvar_epi32(k32, spread, v), widen);
        v = _mm512_and_si512(v, low23);
        const __mmask16 m = _mm512_cmplt_epi32_mask(v, q);
        _mm512_storeu_si512(out.c.data() + count, _mm512_maskz_compress_epi32(m, v));
        count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(m)));
    }
    return sample_uniform_tail(out, count, bytes + 3 * g, groups - g);
}

// Sixteen bytes (32 half-bytes) per step.
std::size_t sample_bounded(Poly& out, std::size_t count, const std::uint8_t* bytes,
                           std::size_t length, std::int32_t eta) noexcept {
    const __m512i limit = _mm512_set1_epi32(eta == 2 ? 15 : 9);
    const __m512i eta_v = _mm512_set1_epi32(eta);
    const __m512i nibble = _mm512_set1_epi32(0x0F);
    // lo0 hi0 lo1 hi1 ... from the low-half and high-half registers.
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::size_t p = 0;
    for (; count + 32 <= kN && p + 16 <= length; p += 16) {
        const __m512i b = _mm512_maskz_cvtepu8_epi32(
            k32, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p)));
        const __m512i lo = _mm512_and_si512(b, nibble);
        const __m512i hi = _mm512_maskz_srli_epi32(k32, b, 4);
        auto append = [&](__m512i v) {
            const __mmask16 m = _mm512_cmplt_epi32_mask(v, limit);
            if (eta == 2) {
                const __m512i quotient =
                    _mm512_maskz_srli_epi32(k32, _mm512_mullo_epi32(v, _mm512_set1_epi32(205)), 10);
                v = _mm512_sub_epi32(v, _mm512_mullo_epi32(quotient, _mm512_set1_epi32(5)));
            }
            _mm512_storeu_si512(out.c.data() + count,
                                _mm512_maskz_compress_epi32(m, _mm512_sub_epi32(eta_v, v)));
            count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(m)));
        };
        append(_mm512_permutex2var_epi32(lo, first, hi));
        append(_mm512_permutex2var_epi32(lo, second, hi));
    }
    return sample_bounded_tail(out, count, bytes + p, length - p, eta);
}

}  // namespace

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels = {
    Backend::Avx512,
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
