// The lane jobs on four states in 256-bit registers with AVX-512VL: vprolq for rho and
// the rotation in theta, vpternlogq for chi and the three- and five-input XORs.
// Compiled with -mavx512f -mavx512vl and run only where the processor reports AVX-512.
#include <immintrin.h>

#include "crypto/keccak/lane_jobs.inc"

namespace {

struct Avx512VlOps {
    using V = __m256i;
    using Word = std::uint64_t;
    static constexpr std::size_t kWidth = 4;
    static constexpr bool kTernaryLogic = true;

    static V load(const std::uint64_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::uint64_t* p, V v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static V splat(std::uint64_t x) noexcept {
        return _mm256_set1_epi64x(static_cast<long long>(x));
    }
    static V zero() noexcept { return _mm256_setzero_si256(); }
    static V xor2(V a, V b) noexcept { return _mm256_xor_si256(a, b); }
    static V xor3(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0x96); }
    static V xor5(V a, V b, V c, V d, V e) noexcept { return xor3(xor3(a, b, c), d, e); }
    static V chi(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0xD2); }
    static V and2(V a, V b) noexcept { return _mm256_and_si256(a, b); }
    static V or3(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0xFE); }
    static V add(V a, V b) noexcept { return _mm256_add_epi64(a, b); }
    template <int N>
    static V shl(V x) noexcept {
        return _mm256_slli_epi64(x, N);
    }
    template <int R>
    static V rol(V x) noexcept {
        if constexpr (R == 0)
            return x;
        else
            return _mm256_rol_epi64(x, R);
    }
};

}  // namespace

namespace bnv::crypto {

extern const LaneKernels kAvx512VlLaneKernels = make_lane_kernels<Avx512VlOps>();

}  // namespace bnv::crypto
