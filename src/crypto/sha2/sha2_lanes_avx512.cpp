// SHA-256 on 16 and SHA-512 on 8 messages in 512-bit registers (AVX-512F):
// vprord/vprorq for the rotations, vpternlogd/q for the three-input XORs, Ch and
// Maj. Compiled with -mavx512f and run only where the processor reports AVX-512.
// (The unmasked rotate and shift intrinsics are written in their zero-masking form
// with every lane selected: the same instructions, without GCC 12's false
// uninitialized-value warning on the plain forms.)
#include <immintrin.h>

#include "crypto/sha2/sha2_lane_jobs.inc"

namespace {

struct Avx512Ops32 {
    using V = __m512i;
    using Word = std::uint32_t;
    static constexpr std::size_t kWidth = 16;

    static V load(const Word* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(Word* p, V v) noexcept { _mm512_storeu_si512(p, v); }
    static V splat(Word x) noexcept { return _mm512_set1_epi32(static_cast<int>(x)); }
    static V zero() noexcept { return _mm512_setzero_si512(); }
    static V add(V a, V b) noexcept { return _mm512_add_epi32(a, b); }
    static V or2(V a, V b) noexcept { return _mm512_or_si512(a, b); }
    static V xor3(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
    static V ch(V e, V f, V g) noexcept { return _mm512_ternarylogic_epi32(e, f, g, 0xCA); }
    static V maj(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi32(a, b, c, 0xE8); }
    template <int N>
    static V rotr(V x) noexcept {
        return _mm512_maskz_ror_epi32(0xFFFF, x, N);
    }
    template <int N>
    static V shr(V x) noexcept {
        return _mm512_maskz_srli_epi32(0xFFFF, x, N);
    }
    template <int N>
    static V shl(V x) noexcept {
        return _mm512_maskz_slli_epi32(0xFFFF, x, N);
    }
};

struct Avx512Ops64 {
    using V = __m512i;
    using Word = std::uint64_t;
    static constexpr std::size_t kWidth = 8;

    static V load(const Word* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(Word* p, V v) noexcept { _mm512_storeu_si512(p, v); }
    static V splat(Word x) noexcept { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static V zero() noexcept { return _mm512_setzero_si512(); }
    static V add(V a, V b) noexcept { return _mm512_add_epi64(a, b); }
    static V or2(V a, V b) noexcept { return _mm512_or_si512(a, b); }
    static V xor3(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
    static V ch(V e, V f, V g) noexcept { return _mm512_ternarylogic_epi64(e, f, g, 0xCA); }
    static V maj(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0xE8); }
    template <int N>
    static V rotr(V x) noexcept {
        return _mm512_maskz_ror_epi64(0xFF, x, N);
    }
    template <int N>
    static V shr(V x) noexcept {
        return _mm512_maskz_srli_epi64(0xFF, x, N);
    }
    template <int N>
    static V shl(V x) noexcept {
        return _mm512_maskz_slli_epi64(0xFF, x, N);
    }
};

}  // namespace

namespace bnv::crypto {

extern const Sha2LaneKernels kAvx512Sha2Lanes = make_sha2_lane_kernels<Avx512Ops32, Avx512Ops64>();

}  // namespace bnv::crypto
