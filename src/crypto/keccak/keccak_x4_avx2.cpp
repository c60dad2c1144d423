// The 4-way Keccak rounds built with AVX2; compiled with -mavx2 and run only on
// processors that report AVX2.
#include "crypto/keccak/keccak_x4_simd.inc"

namespace bnv::crypto {

void keccak_f1600_x4_avx2(KeccakLanesX4& state) noexcept { permute_x4(state); }

}  // namespace bnv::crypto
