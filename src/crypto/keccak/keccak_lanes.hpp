#pragma once
// Keccak-f[1600] on several independent states at once, one state per vector
// lane, and the backends that do it.
//
// Backends: Serial (one state at a time, portable C++), Avx2 and Avx512Vl (four
// states in 256-bit registers; the second with rotate and three-input logic
// instructions) and Avx512 (eight states in 512-bit registers). All give the same
// states. Hash jobs over many independent inputs (lane_hashes.hpp) choose a backend
// once per job and run it with the states in registers; the permutation calls here
// serve callers whose states live in memory, and tests and benchmarks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/cpu.hpp"

namespace bnv::crypto {

// W states side by side: lane i of state j is lanes[i][j], so that lane i of all W
// states is one vector. Loaded and stored unaligned (64-bit Windows compilers do
// not promise 64-byte stack alignment).
template <std::size_t W>
struct KeccakStates {
    std::array<std::array<std::uint64_t, W>, 25> lanes;
};

enum class LaneBackend : std::uint8_t { Serial, Avx2, Avx512Vl, Avx512 };

inline constexpr std::array<LaneBackend, 4> kLaneBackends = {
    LaneBackend::Serial, LaneBackend::Avx2, LaneBackend::Avx512Vl, LaneBackend::Avx512};

// States per permutation call: 1, 4, 4 or 8.
[[nodiscard]] std::size_t lane_width(LaneBackend backend) noexcept;
[[nodiscard]] std::string_view lane_backend_name(LaneBackend backend) noexcept;
// Whether this build has the backend and the processor runs it (Serial always).
[[nodiscard]] bool lane_backend_available(LaneBackend backend) noexcept;
// The widest available backend, chosen once (BNV_CPU_FEATURES=portable gives Serial).
[[nodiscard]] LaneBackend lane_backend() noexcept;

// Permutes lane_width(backend) states laid out as KeccakStates<lane_width(backend)>
// at `lanes`; only for an available backend.
void keccak_f1600_lanes(LaneBackend backend, std::uint64_t* lanes) noexcept;

// Four and eight states with the best backend for that count (eight: one 8-way
// call, or two 4-way ones, or eight single ones).
void keccak_f1600_x4(KeccakStates<4>& states) noexcept;
void keccak_f1600_x8(KeccakStates<8>& states) noexcept;

}  // namespace bnv::crypto
