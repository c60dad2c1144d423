#pragma once
// Four Keccak-f[1600] permutations side by side, for hash calls that do not
// depend on each other (the WOTS+ chains of an SLH-DSA key run four at a time).
//
// Backends: a serial one (four calls of keccak_f1600) everywhere, and on x86-64
// an AVX2 one and an AVX-512VL one (rotate and three-input logic instructions on
// 256-bit registers). keccak_f1600_x4 uses the best the processor runs, chosen
// once; all give the same states.

#include <array>
#include <cstdint>

namespace bnv::crypto {

// Lane i of state j is lanes[i][j], so that one 256-bit register holds lane i of
// all four states. The backends load and store it unaligned: 64-bit Windows
// compilers do not promise 32-byte alignment on the stack.
struct KeccakLanesX4 {
    std::array<std::array<std::uint64_t, 4>, 25> lanes;
};

void keccak_f1600_x4(KeccakLanesX4& state) noexcept;

enum class KeccakX4Backend { Serial, Avx2, Avx512 };

// Whether this build has the backend and the processor runs it.
bool keccak_x4_available(KeccakX4Backend backend) noexcept;
// Runs one backend; only to be called when keccak_x4_available(backend).
void keccak_f1600_x4_with(KeccakX4Backend backend, KeccakLanesX4& state) noexcept;

}  // namespace bnv::crypto
