// The AVX2 kernels: sixteen 16-bit coefficients per register. Compiled with
// -mavx2 -mpopcnt and run only where the processor has AVX2; this file uses
// intrinsics, raw pointers and its own constant tables only, so that no shared
// inline function is compiled here with the extension flags.
//
// Every kernel does the same arithmetic as the portable one, in the same order,
// and gives bit-identical coefficients: the vector Montgomery product
// mulhi(a, b) - mulhi(mullo(a, b * q^-1), q) equals (a*b - t*q) / 2^16 because
// the low halves of a*b and t*q agree, and the vector Barrett quotient
// ((mulhi(a, v) + 2^9) >> 10, formed by mulhrs with 2^5) equals
// (a*v + 2^25) >> 26.

#include <immintrin.h>

#include <cstring>

#include "crypto/ml_kem/arith.hpp"
#include "crypto/ml_kem/poly.hpp"
#include "crypto/ml_kem/vector_tables.hpp"

namespace bnv::crypto::ml_kem {

namespace {

using V = __m256i;

// Unaligned forms throughout: 64-bit Windows compilers do not promise the 32-byte
// stack alignment that Poly asks for, and on aligned data they cost the same.
V load(const std::int16_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
void store(std::int16_t* p, V v) noexcept { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
V splat(std::int16_t x) noexcept { return _mm256_set1_epi16(x); }

// a * b * 2^-16 mod q for b given with bq = b * q^-1 mod 2^16.
V mont_mul(V a, V b, V bq) noexcept {
    const V t = _mm256_mullo_epi16(a, bq);
    return _mm256_sub_epi16(_mm256_mulhi_epi16(a, b), _mm256_mulhi_epi16(t, splat(kQ)));
}

// The same for two variable factors.
V mont_mul(V a, V b) noexcept { return mont_mul(a, b, _mm256_mullo_epi16(b, splat(kQInv))); }

V barrett(V a) noexcept {
    const V t = _mm256_mulhrs_epi16(_mm256_mulhi_epi16(a, splat(kBarrettV)), splat(1 << 5));
    return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, splat(kQ)));
}

void forward_butterfly(V& top, V& bottom, V zeta, V zeta_q) noexcept {
    const V t = mont_mul(bottom, zeta, zeta_q);
    bottom = _mm256_sub_epi16(top, t);
    top = _mm256_add_epi16(top, t);
}

void inverse_butterfly(V& top, V& bottom, V zeta, V zeta_q) noexcept {
    const V t = top;
    top = barrett(_mm256_add_epi16(t, bottom));
    bottom = mont_mul(_mm256_sub_epi16(bottom, t), zeta, zeta_q);
}

// The three regroupings of a register pair that bring the butterflies of the
// layers with len = 8, 4 and 2 into matching positions (see vector_tables.hpp);
// each is its own inverse.
void swap128(V& a, V& b) noexcept {
    const V x = _mm256_permute2x128_si256(a, b, 0x20);
    b = _mm256_permute2x128_si256(a, b, 0x31);
    a = x;
}
void swap64(V& a, V& b) noexcept {
    const V x = _mm256_unpacklo_epi64(a, b);
    b = _mm256_unpackhi_epi64(a, b);
    a = x;
}
void swap32(V& a, V& b) noexcept {
    const V x = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
    b = _mm256_blend_epi32(_mm256_srli_epi64(a, 32), b, 0xAA);
    a = x;
}

const Avx2Tables& tables() noexcept { return kAvx2Tables; }

V table(const std::int16_t* row) noexcept { return load(row); }

// Twiddle factors of the layers between registers, broadcast.
struct Zeta {
    V value;
    V value_q;
};
Zeta zeta_at(int k) noexcept {
    const std::int16_t z = kAvx2Tables.zetas[k];
    return {splat(z), splat(static_cast<std::int16_t>(z * kQInv))};
}

}  // namespace

namespace avx2 {

void ntt(Poly& p) noexcept {
    std::int16_t* c = p.c.data();
    V r[16];
    for (int i = 0; i < 16; ++i) r[i] = load(c + 16 * i);
    // len = 128, 64, 32, 16: butterflies between registers, one zeta per block.
    int k = 1;
    for (int distance = 8; distance >= 1; distance >>= 1) {
        for (int start = 0; start < 16; start += 2 * distance, ++k) {
            const Zeta z = zeta_at(k);
            for (int i = start; i < start + distance; ++i)
                forward_butterfly(r[i], r[i + distance], z.value, z.value_q);
        }
    }
    // len = 8, 4, 2 inside each register pair.
    const Avx2Tables& t = tables();
    for (int pair = 0; pair < 8; ++pair) {
        V& a = r[2 * pair];
        V& b = r[2 * pair + 1];
        const auto& z = t.forward[pair];
        swap128(a, b);
        forward_butterfly(a, b, table(z[0][0]), table(z[0][1]));
        swap64(a, b);
        forward_butterfly(a, b, table(z[1][0]), table(z[1][1]));
        swap32(a, b);
        forward_butterfly(a, b, table(z[2][0]), table(z[2][1]));
        swap32(a, b);
        swap64(a, b);
        swap128(a, b);
    }
    for (int i = 0; i < 16; ++i) store(c + 16 * i, barrett(r[i]));
}

void inverse_ntt(Poly& p) noexcept {
    std::int16_t* c = p.c.data();
    V r[16];
    for (int i = 0; i < 16; ++i) r[i] = load(c + 16 * i);
    const Avx2Tables& t = tables();
    for (int pair = 0; pair < 8; ++pair) {
        V& a = r[2 * pair];
        V& b = r[2 * pair + 1];
        const auto& z = t.inverse[pair];
        swap128(a, b);
        swap64(a, b);
        swap32(a, b);
        inverse_butterfly(a, b, table(z[2][0]), table(z[2][1]));
        swap32(a, b);
        inverse_butterfly(a, b, table(z[1][0]), table(z[1][1]));
        swap64(a, b);
        inverse_butterfly(a, b, table(z[0][0]), table(z[0][1]));
        swap128(a, b);
    }
    // len = 16, 32, 64, 128: zeta index 256 / len - 1 - block.
    for (int distance = 1; distance <= 8; distance <<= 1) {
        const int blocks = 8 / distance;
        for (int block = 0; block < blocks; ++block) {
            const Zeta z = zeta_at(2 * blocks - 1 - block);
            const int start = block * 2 * distance;
            for (int i = start; i < start + distance; ++i)
                inverse_butterfly(r[i], r[i + distance], z.value, z.value_q);
        }
    }
    const V scale = splat(kInverseNttScale);
    const V scale_q = splat(static_cast<std::int16_t>(kInverseNttScale * kQInv));
    for (int i = 0; i < 16; ++i) store(c + 16 * i, mont_mul(r[i], scale, scale_q));
}

// Per pair (a0 + a1 X)(b0 + b1 X) mod X^2 - gamma: P = a*b lane by lane gives
// a0 b0 and a1 b1, the same with b's pairs swapped gives a0 b1 and a1 b0; the
// odd lanes of P times gamma shift down onto a0 b0, the even lanes of the swapped
// product shift up onto a1 b0.
void multiply_accumulate(Poly& out, const Poly* a, std::size_t a_stride, const Poly* b,
                         std::size_t count) noexcept {
    const Avx2Tables& t = tables();
    for (int chunk = 0; chunk < 16; ++chunk) {
        V acc = _mm256_setzero_si256();
        for (std::size_t v = 0; v < count; ++v) {
            const V x = load(a[v * a_stride].c.data() + 16 * chunk);
            const V y = load(b[v].c.data() + 16 * chunk);
            const V product = mont_mul(x, y);
            const V y_swapped = _mm256_or_si256(_mm256_slli_epi32(y, 16), _mm256_srli_epi32(y, 16));
            const V cross = mont_mul(x, y_swapped);
            const V times_gamma =
                mont_mul(product, table(t.gammas[chunk][0]), table(t.gammas[chunk][1]));
            const V c0 = _mm256_add_epi16(product, _mm256_srli_epi32(times_gamma, 16));
            const V c1 = _mm256_add_epi16(cross, _mm256_slli_epi32(cross, 16));
            acc = _mm256_add_epi16(acc, _mm256_blend_epi16(c0, c1, 0xAA));
        }
        store(out.c.data() + 16 * chunk, barrett(acc));
    }
}

// 16 bytes give 32 coefficients: 2-bit sums of bit pairs per byte, then the
// difference of the two sums in each nibble.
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
        store(out.c.data() + 32 * i, _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(lo, hi)));
        store(out.c.data() + 32 * i + 16, _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(lo, hi)));
    }
}

// 24 bytes (read as bytes 0..15 and 8..23) give 32 coefficients: each 32-bit lane
// takes three bytes, sums bit triples, and yields four coefficients as two pairs.
void cbd3(Poly& out, const std::uint8_t* bytes) noexcept {
    const V spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                      4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const V m = _mm256_set1_epi32(0x249249);
    const V m7 = _mm256_set1_epi32(7);
    const V m7_high = _mm256_set1_epi32(0x70000);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t* p = bytes + 24 * i;
        const V x = _mm256_shuffle_epi8(
            _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            spread);
        const V s = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_and_si256(x, m), _mm256_and_si256(_mm256_srli_epi32(x, 1), m)),
            _mm256_and_si256(_mm256_srli_epi32(x, 2), m));
        auto pairs = [&](V sums) {
            const V first = _mm256_or_si256(_mm256_and_si256(sums, m7),
                                            _mm256_and_si256(_mm256_slli_epi32(sums, 10), m7_high));
            const V second = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(sums, 3), m7),
                                             _mm256_and_si256(_mm256_slli_epi32(sums, 7), m7_high));
            return _mm256_sub_epi16(first, second);
        };
        const V low = pairs(s);
        const V high = pairs(_mm256_srli_epi32(s, 12));
        const V o0 = _mm256_unpacklo_epi32(low, high);
        const V o1 = _mm256_unpackhi_epi32(low, high);
        store(out.c.data() + 32 * i, _mm256_permute2x128_si256(o0, o1, 0x20));
        store(out.c.data() + 32 * i + 16, _mm256_permute2x128_si256(o0, o1, 0x31));
    }
}

}  // namespace avx2

namespace {

#include "crypto/ml_kem/unpack12.inc"

// Compress_d of sixteen coefficients in [0, q), as the scalar compress: the
// numerator n = 2^d x + 1664 in 32-bit lanes, floor(n * M / 2^36) from the
// 32 x 32 -> 64-bit products of the even and the odd lanes.
template <unsigned D>
V compress16(V x) noexcept {
    const V magic = _mm256_set1_epi32(static_cast<int>(kCompressMagic));
    const auto quotients = [&](V v) noexcept {
        const V n = _mm256_add_epi32(_mm256_slli_epi32(v, D), _mm256_set1_epi32(1664));
        const V even = _mm256_srli_epi64(_mm256_mul_epu32(n, magic), 36);
        const V odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), magic), 4);
        return _mm256_blend_epi32(even, odd, 0xAA);  // odd lanes: bits 36.. of the product
    };
    const V low = quotients(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(x)));
    const V high = quotients(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1)));
    const V words = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
    return _mm256_and_si256(words, splat(static_cast<std::int16_t>((1 << D) - 1)));
}

// Decompress_d(y) = (q y + 2^(d-1)) >> d, which is mulhrs(y * 2^(15-d), q): that
// rounds (y q 2^(15-d)) / 2^15 to nearest, halves up, and y * 2^(15-d) < 2^15.
template <unsigned D>
V decompress16(V y) noexcept {
    return _mm256_mulhrs_epi16(_mm256_slli_epi16(y, 15 - D), splat(kQ));
}

// Packs sixteen D-bit values into 2D bytes, the first eight from the low half and
// the rest from the high half: pairs become 2D-bit words (vpmaddwd), pairs of
// those 4D-bit quadwords, and each half's two quadwords one 8D-bit string. Stores
// 16 bytes at o and at o + D, so it writes up to 16 - D bytes past the group.
template <unsigned D>
void pack16(V values, std::uint8_t* o) noexcept {
    const V pairs = _mm256_madd_epi16(values, _mm256_set1_epi32(1 | (1 << D) << 16));
    const V quads = _mm256_or_si256(_mm256_and_si256(pairs, _mm256_set1_epi64x(0xFFFFFFFF)),
                                    _mm256_slli_epi64(_mm256_srli_epi64(pairs, 32), 2 * D));
    const V high_in_low = _mm256_bsrli_epi128(_mm256_slli_epi64(quads, 4 * D), 8);
    const V halves = _mm256_or_si256(
        _mm256_blend_epi32(quads, _mm256_srli_epi64(quads, 64 - 4 * D), 0xCC), high_in_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(halves));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + D), _mm256_extracti128_si256(halves, 1));
}

// The inverse: sixteen D-bit values from 2D bytes at p, reading 16 bytes at p and
// at p + D.
template <unsigned D>
V unpack16(const std::uint8_t* p) noexcept {
    const V x = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + D)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    // Quadword 1 of each half: bits 4D .. 8D - 1 of its string.
    const V upper = _mm256_or_si256(_mm256_bslli_epi128(_mm256_srli_epi64(x, 4 * D), 8),
                                    _mm256_slli_epi64(x, 64 - 4 * D));
    const V quads = _mm256_and_si256(_mm256_blend_epi32(x, upper, 0xCC),
                                     _mm256_set1_epi64x((std::int64_t{1} << (4 * D)) - 1));
    const V pairs = _mm256_and_si256(
        _mm256_blend_epi32(quads, _mm256_slli_epi64(_mm256_srli_epi64(quads, 2 * D), 32), 0xAA),
        _mm256_set1_epi32((1 << (2 * D)) - 1));
    const V words =
        _mm256_blend_epi16(pairs, _mm256_slli_epi32(_mm256_srli_epi32(pairs, D), 16), 0xAA);
    return _mm256_and_si256(words, splat(static_cast<std::int16_t>((1 << D) - 1)));
}

// canonical(a + b) per coefficient: Barrett to the centred range, then q added
// to the negative ones (the mask of the sign, as add_q_if_negative).
V canonical_sum(V a, V b) noexcept {
    const V r = barrett(_mm256_add_epi16(a, b));
    return _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), splat(kQ)));
}

// Whole polynomials through a buffer with room for the overreach of the last group.
template <unsigned D>
void compress_encode(const Poly& p, std::uint8_t* out) noexcept {
    std::uint8_t buffer[32 * D + 16];
    for (std::size_t i = 0; i < kN / 16; ++i)
        pack16<D>(compress16<D>(load(p.c.data() + 16 * i)), buffer + 2 * D * i);
    std::memcpy(out, buffer, 32 * D);
}

template <unsigned D>
void decode_decompress(const std::uint8_t* bytes, Poly& p) noexcept {
    std::uint8_t buffer[32 * D + 16];
    std::memcpy(buffer, bytes, 32 * D);
    for (std::size_t i = 0; i < kN / 16; ++i)
        store(p.c.data() + 16 * i, decompress16<D>(unpack16<D>(buffer + 2 * D * i)));
}

}  // namespace

namespace avx2 {

// Pairs a | b << 12 form 24-bit words (vpmaddwd), whose three low bytes are
// gathered within each half and then across halves; writes exactly 24 bytes.
void encode12(const Poly& p, std::uint8_t* out) noexcept {
    const V pair = _mm256_set1_epi32(1 | 4096 << 16);
    const V bytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                     0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const V words = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (std::size_t i = 0; i < kN / 16; ++i) {
        const V x = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_madd_epi16(load(p.c.data() + 16 * i), pair), bytes), words);
        std::uint8_t* o = out + 24 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(x, 1));
    }
}

void decode12(const std::uint8_t* bytes, Poly& p) noexcept {
    for (std::size_t i = 0; i < kN / 16; ++i) store(p.c.data() + 16 * i, unpack12(bytes + 24 * i));
}

void add_canonical(Poly& a, const Poly& b) noexcept {
    for (std::size_t i = 0; i < kN / 16; ++i)
        store(a.c.data() + 16 * i,
              canonical_sum(load(a.c.data() + 16 * i), load(b.c.data() + 16 * i)));
}

void to_montgomery_add_canonical(Poly& a, const Poly& b) noexcept {
    const V square = splat(kMontSquare);
    const V square_q = splat(static_cast<std::int16_t>(kMontSquare * kQInv));
    for (std::size_t i = 0; i < kN / 16; ++i) {
        const V x = mont_mul(load(a.c.data() + 16 * i), square, square_q);
        store(a.c.data() + 16 * i, canonical_sum(x, load(b.c.data() + 16 * i)));
    }
}

// The message (d = 1) is secret: its bits go straight to their four bytes per
// 32 coefficients, through no buffer.
void compress_encode1(const Poly& p, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < kN / 32; ++i) {
        const V a = compress16<1>(load(p.c.data() + 32 * i));
        const V b = compress16<1>(load(p.c.data() + 32 * i + 16));
        const V bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
        const auto bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(bytes, 7)));
        std::memcpy(out + 4 * i, &bits, 4);
    }
}
void compress_encode4(const Poly& p, std::uint8_t* out) noexcept { compress_encode<4>(p, out); }
void compress_encode5(const Poly& p, std::uint8_t* out) noexcept { compress_encode<5>(p, out); }
void compress_encode10(const Poly& p, std::uint8_t* out) noexcept { compress_encode<10>(p, out); }
void compress_encode11(const Poly& p, std::uint8_t* out) noexcept { compress_encode<11>(p, out); }
void decode_decompress4(const std::uint8_t* bytes, Poly& p) noexcept {
    decode_decompress<4>(bytes, p);
}
void decode_decompress5(const std::uint8_t* bytes, Poly& p) noexcept {
    decode_decompress<5>(bytes, p);
}
void decode_decompress10(const std::uint8_t* bytes, Poly& p) noexcept {
    decode_decompress<10>(bytes, p);
}
void decode_decompress11(const std::uint8_t* bytes, Poly& p) noexcept {
    decode_decompress<11>(bytes, p);
}

// 24 bytes give 16 candidates; those below q are moved to the front of each
// 128-bit half with a shuffle from a table indexed by the half's acceptance bits.
// The bytes are public (they come from rho).
std::size_t rejection_sample(std::int16_t* out, std::size_t filled, const std::uint8_t* bytes,
                             std::size_t length) noexcept {
    const V q = splat(kQ);
    const Avx2Tables& t = tables();
    std::size_t pos = 0;
    while (pos + 24 <= length && filled + 16 <= kN) {
        const V values = unpack12(bytes + pos);
        const V accept = _mm256_cmpgt_epi16(q, values);
        const auto bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(accept, accept)));
        const std::uint32_t low_bits = bits & 0xFF;
        const std::uint32_t high_bits = (bits >> 16) & 0xFF;
        const __m128i low = _mm_shuffle_epi8(
            _mm256_castsi256_si128(values),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.compress[low_bits])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + filled), low);
        filled += static_cast<std::size_t>(_mm_popcnt_u32(low_bits));
        const __m128i high = _mm_shuffle_epi8(
            _mm256_extracti128_si256(values, 1),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.compress[high_bits])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + filled), high);
        filled += static_cast<std::size_t>(_mm_popcnt_u32(high_bits));
        pos += 24;
    }
    return rejection_sample_portable(out, filled, bytes + pos, length - pos);
}

}  // namespace avx2

}  // namespace bnv::crypto::ml_kem
