// The 4-way Keccak rounds built with AVX-512VL (rotates and three-input logic on
// 256-bit registers, 32 of them); compiled with -mavx512f -mavx512vl and run only
// on processors that report both.
#include "crypto/keccak/keccak_x4_simd.inc"

namespace bnv::crypto {

void keccak_f1600_x4_avx512(KeccakLanesX4& state) noexcept { permute_x4(state); }

}  // namespace bnv::crypto
