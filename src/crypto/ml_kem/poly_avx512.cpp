// The AVX-512 kernels: thirty-two 16-bit coefficients per register (AVX-512 F and
// BW). Compiled with the AVX-512 flags and run only where the processor has them;
// like the AVX2 file, it uses intrinsics, raw pointers and its own tables only.
//
// The arithmetic is the portable kernels', operation for operation (see
// poly_avx2.cpp for why the vector Montgomery and Barrett steps agree bit for
// bit); only the regrouping of the NTT's inner layers differs, done with
// two-source word permutations (vector_tables.hpp).

#include <immintrin.h>

#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/poly.hpp"
#include "crypto/ml_kem/vector_tables.hpp"

namespace bnv::crypto::ml_kem {

namespace {

using V = __m512i;

// Unaligned forms, as in the AVX2 file.
V load(const void* p) noexcept { return _mm512_loadu_si512(p); }
void store(void* p, V v) noexcept { _mm512_storeu_si512(p, v); }
V splat(std::int16_t x) noexcept { return _mm512_set1_epi16(x); }

// Shifts of the 32-bit lanes. The zero-masked forms give GCC 12 a defined
// pass-through operand; the plain ones warn of an uninitialised one.
V shift_left_32(V a, unsigned n) noexcept { return _mm512_maskz_slli_epi32(0xFFFF, a, n); }
V shift_right_32(V a, unsigned n) noexcept { return _mm512_maskz_srli_epi32(0xFFFF, a, n); }

V mont_mul(V a, V b, V bq) noexcept {
    const V t = _mm512_mullo_epi16(a, bq);
    return _mm512_sub_epi16(_mm512_mulhi_epi16(a, b), _mm512_mulhi_epi16(t, splat(kQ)));
}

V mont_mul(V a, V b) noexcept { return mont_mul(a, b, _mm512_mullo_epi16(b, splat(kQInv))); }

V barrett(V a) noexcept {
    const V t = _mm512_mulhrs_epi16(_mm512_mulhi_epi16(a, splat(kBarrettV)), splat(1 << 5));
    return _mm512_sub_epi16(a, _mm512_mullo_epi16(t, splat(kQ)));
}

void forward_butterfly(V& top, V& bottom, V zeta, V zeta_q) noexcept {
    const V t = mont_mul(bottom, zeta, zeta_q);
    bottom = _mm512_sub_epi16(top, t);
    top = _mm512_add_epi16(top, t);
}

void inverse_butterfly(V& top, V& bottom, V zeta, V zeta_q) noexcept {
    const V t = top;
    top = barrett(_mm512_add_epi16(t, bottom));
    bottom = mont_mul(_mm512_sub_epi16(bottom, t), zeta, zeta_q);
}

void move(V& a, V& b, const std::uint16_t (&indices)[2][32]) noexcept {
    const V x = _mm512_permutex2var_epi16(a, load(indices[0]), b);
    b = _mm512_permutex2var_epi16(a, load(indices[1]), b);
    a = x;
}

struct Zeta {
    V value;
    V value_q;
};
Zeta zeta_at(int k) noexcept {
    const std::int16_t z = kAvx2Tables.zetas[k];
    return {splat(z), splat(static_cast<std::int16_t>(z * kQInv))};
}

}  // namespace

namespace avx512 {

void ntt(Poly& p) noexcept {
    std::int16_t* c = p.c.data();
    V r[8];
    for (int i = 0; i < 8; ++i) r[i] = load(c + 32 * i);
    // len = 128, 64, 32: between registers.
    int k = 1;
    for (int distance = 4; distance >= 1; distance >>= 1) {
        for (int start = 0; start < 8; start += 2 * distance, ++k) {
            const Zeta z = zeta_at(k);
            for (int i = start; i < start + distance; ++i)
                forward_butterfly(r[i], r[i + distance], z.value, z.value_q);
        }
    }
    const Avx512Tables& t = kAvx512Tables;
    for (int pair = 0; pair < 4; ++pair) {
        V& a = r[2 * pair];
        V& b = r[2 * pair + 1];
        for (int layer = 0; layer < 4; ++layer) {
            move(a, b, t.forward_moves[layer]);
            forward_butterfly(a, b, load(t.forward[pair][layer][0]),
                              load(t.forward[pair][layer][1]));
        }
        move(a, b, t.forward_moves[4]);
    }
    for (int i = 0; i < 8; ++i) store(c + 32 * i, barrett(r[i]));
}

void inverse_ntt(Poly& p) noexcept {
    std::int16_t* c = p.c.data();
    V r[8];
    for (int i = 0; i < 8; ++i) r[i] = load(c + 32 * i);
    const Avx512Tables& t = kAvx512Tables;
    for (int pair = 0; pair < 4; ++pair) {
        V& a = r[2 * pair];
        V& b = r[2 * pair + 1];
        for (int step = 0; step < 4; ++step) {
            const int layer = 3 - step;  // len 2, 4, 8, 16
            move(a, b, t.inverse_moves[step]);
            inverse_butterfly(a, b, load(t.inverse[pair][layer][0]),
                              load(t.inverse[pair][layer][1]));
        }
        move(a, b, t.inverse_moves[4]);
    }
    // len = 32, 64, 128: zeta index 256 / len - 1 - block.
    for (int distance = 1; distance <= 4; distance <<= 1) {
        const int blocks = 4 / distance;
        for (int block = 0; block < blocks; ++block) {
            const Zeta z = zeta_at(2 * blocks - 1 - block);
            const int start = block * 2 * distance;
            for (int i = start; i < start + distance; ++i)
                inverse_butterfly(r[i], r[i + distance], z.value, z.value_q);
        }
    }
    const V scale = splat(kInverseNttScale);
    const V scale_q = splat(static_cast<std::int16_t>(kInverseNttScale * kQInv));
    for (int i = 0; i < 8; ++i) store(c + 32 * i, mont_mul(r[i], scale, scale_q));
}

void multiply_accumulate(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                         std::size_t count) noexcept {
    const Avx512Tables& t = kAvx512Tables;
    for (int chunk = 0; chunk < 8; ++chunk) {
        V acc = _mm512_setzero_si512();
        for (std::size_t v = 0; v < count; ++v) {
            const V x = load(a[v * a_stride].c.data() + 32 * chunk);
            const V y = load(b[v].c.data() + 32 * chunk);
            const V product = mont_mul(x, y);
            const V y_swapped = _mm512_or_si512(shift_left_32(y, 16), shift_right_32(y, 16));
            const V cross = mont_mul(x, y_swapped);
            const V times_gamma =
                mont_mul(product, load(t.gammas[chunk][0]), load(t.gammas[chunk][1]));
            const V c0 = _mm512_add_epi16(product, shift_right_32(times_gamma, 16));
            const V c1 = _mm512_add_epi16(cross, shift_left_32(cross, 16));
            acc = _mm512_add_epi16(acc, _mm512_mask_blend_epi16(0xAAAAAAAA, c0, c1));
        }
        store(out.c.data() + 32 * chunk, barrett(acc));
    }
}

// As the AVX2 kernel, 32 coefficients per 16 bytes, widened in one step.
void cbd2(Poly& out, const std::uint8_t* bytes) noexcept {
    const __m128i m55 = _mm_set1_epi8(0x55);
    const __m128i m3 = _mm_set1_epi8(3);
    for (int i = 0; i < 8; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        const __m128i s =
            _mm_add_epi8(_mm_and_si128(x, m55), _mm_and_si128(_mm_srli_epi16(x, 1), m55));
        const __m128i lo =
            _mm_sub_epi8(_mm_and_si128(s, m3), _mm_and_si128(_mm_srli_epi16(s, 2), m3));
        const __m128i hi = _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(s, 4), m3),
                                        _mm_and_si128(_mm_srli_epi16(s, 6), m3));
        const __m256i in_order =
            _mm256_set_m128i(_mm_unpackhi_epi8(lo, hi), _mm_unpacklo_epi8(lo, hi));
        store(out.c.data() + 32 * i, _mm512_cvtepi8_epi16(in_order));
    }
}

}  // namespace avx512

}  // namespace bnv::crypto::ml_kem
