// The lane jobs on eight states in 512-bit registers (AVX-512F): vprolq for rho and
// the rotation in theta, vpternlogq for chi and the three- and five-input XORs.
// Compiled with -mavx512f and run only where the processor reports AVX-512.
#include <immintrin.h>

#include "crypto/keccak/lane_jobs.inc"

namespace {

struct Avx512Ops {
    using V = __m512i;
    using Word = std::uint64_t;
    static constexpr std::size_t kWidth = 8;
    static constexpr bool kTernaryLogic = true;

    static V load(const std::uint64_t* p) noexcept { return _mm512_loadu_si512(p); }
    static void store(std::uint64_t* p, V v) noexcept { _mm512_storeu_si512(p, v); }
    static V splat(std::uint64_t x) noexcept {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    static V zero() noexcept { return _mm512_setzero_si512(); }
    static V xor2(V a, V b) noexcept { return _mm512_xor_si512(a, b); }
    static V xor3(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
    static V xor5(V a, V b, V c, V d, V e) noexcept { return xor3(xor3(a, b, c), d, e); }
    static V chi(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0xD2); }
    static V and2(V a, V b) noexcept { return _mm512_and_si512(a, b); }
    static V or3(V a, V b, V c) noexcept { return _mm512_ternarylogic_epi64(a, b, c, 0xFE); }
    static V add(V a, V b) noexcept { return _mm512_add_epi64(a, b); }
    template <int N>
    static V shl(V x) noexcept {
        return _mm512_maskz_slli_epi64(0xFF, x, N);  // plain vpsllq, as for rol below
    }
    template <int R>
    static V rol(V x) noexcept {
        if constexpr (R == 0)
            return x;
        else
            // The zero-masking form with every lane selected is plain vprolq; GCC 12's
            // _mm512_rol_epi64 trips its own uninitialized-value warning.
            return _mm512_maskz_rol_epi64(0xFF, x, R);
    }
};

}  // namespace

namespace bnv::crypto {

extern const LaneKernels kAvx512LaneKernels =
    make_lane_kernels<Avx512Ops>(Backend::Avx512, &kAvx512VlLaneKernels);

}  // namespace bnv::crypto
