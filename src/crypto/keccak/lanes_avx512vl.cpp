// The lane jobs on four states in 256-bit registers with AVX-512VL: vprolq for rho and
// the rotation in theta, vpternlogq for chi and the three- and five-input XORs.
// Compiled with -mavx512f -mavx512vl and run only where the processor reports AVX-512.
#include <immintrin.h>

#include "crypto/keccak/lane_jobs.inc"
#include "crypto/keccak/lane_ops256.inc"

namespace {

struct Avx512VlOps : Lanes256 {
    static constexpr bool kTernaryLogic = true;

    static V xor3(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0x96); }
    static V xor5(V a, V b, V c, V d, V e) noexcept { return xor3(xor3(a, b, c), d, e); }
    static V chi(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0xD2); }
    static V or3(V a, V b, V c) noexcept { return _mm256_ternarylogic_epi64(a, b, c, 0xFE); }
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

extern const LaneKernels kAvx512VlLaneKernels = make_lane_kernels<Avx512VlOps>(Backend::Avx512Vl);

}  // namespace bnv::crypto
