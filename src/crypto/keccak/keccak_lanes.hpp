#pragma once
// Keccak-f[1600] on several independent states at once, one state per vector
// lane, and the backends that do it.
//
// Backends (the family's tables, lane_kernels.hpp): Portable (one state at a time),
// Avx2 and Avx512Vl (four states in 256-bit registers; the second with rotate and
// three-input logic instructions) and Avx512 (eight states in 512-bit registers).
// All give the same states. Hash jobs over many independent inputs
// (lane_hashes.hpp) read the family's table once per job and run it with the states
// in registers; the permutation calls here serve callers whose states live in
// memory.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/cpu.hpp"

namespace bnv::crypto {

// W states side by side: lane i of state j is lanes[i][j], so that lane i of all W
// states is one vector. Loaded and stored unaligned (64-bit Windows compilers do
// not promise 64-byte stack alignment).
template <std::size_t W>
struct KeccakStates {
    std::array<std::array<std::uint64_t, W>, 25> lanes;
};

struct LaneKernels;  // lane_kernels.hpp
KernelTables<LaneKernels>& keccak_lane_kernels() noexcept;

// States per permutation of the table in use: 1, 4 or 8; and of its narrow form,
// the table of at most four states that a job of a few chains runs faster on (the
// AVX-512 table's is AVX-512VL's; any other table is its own narrow form).
[[nodiscard]] std::size_t lane_width() noexcept;
[[nodiscard]] std::size_t narrow_lane_width() noexcept;

enum class LaneSpan : std::uint8_t { Widest, Narrow };

// Four and eight states with the best backend for that count (eight: one 8-way
// call, or two 4-way ones, or eight single ones).
void keccak_f1600_x4(KeccakStates<4>& states) noexcept;
void keccak_f1600_x8(KeccakStates<8>& states) noexcept;

// Either of them by the states' count, for code written over W.
inline void keccak_f1600_states(KeccakStates<4>& states) noexcept { keccak_f1600_x4(states); }
inline void keccak_f1600_states(KeccakStates<8>& states) noexcept { keccak_f1600_x8(states); }

}  // namespace bnv::crypto
