// The lane jobs on four states in 256-bit registers with AVX2. Rotations are a
// shift pair and an OR, except by 8 and 56 bits, which move whole bytes and take
// one byte shuffle. Compiled with -mavx2 and run only where the processor reports it.
#include <immintrin.h>

#include "crypto/keccak/lane_jobs.inc"
#include "crypto/keccak/lane_ops256.inc"

namespace {

struct Avx2Ops : Lanes256 {
    static constexpr bool kTernaryLogic = false;

    static V xor3(V a, V b, V c) noexcept { return xor2(xor2(a, b), c); }
    static V xor5(V a, V b, V c, V d, V e) noexcept {
        return xor2(xor2(xor2(a, b), xor2(c, d)), e);
    }
    static V chi(V a, V b, V c) noexcept { return xor2(a, _mm256_andnot_si256(b, c)); }
    static V or3(V a, V b, V c) noexcept { return _mm256_or_si256(_mm256_or_si256(a, b), c); }
    template <int R>
    static V rol(V x) noexcept {
        if constexpr (R == 0) {
            return x;
        } else if constexpr (R == 8) {
            return _mm256_shuffle_epi8(
                x, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1,
                                    2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
        } else if constexpr (R == 56) {
            return _mm256_shuffle_epi8(
                x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3,
                                    4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
        } else {
            return _mm256_or_si256(_mm256_slli_epi64(x, R), _mm256_srli_epi64(x, 64 - R));
        }
    }
};

}  // namespace

namespace bnv::crypto {

extern const LaneKernels kAvx2LaneKernels = make_lane_kernels<Avx2Ops>(Backend::Avx2);

}  // namespace bnv::crypto
