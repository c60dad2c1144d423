#pragma once
// The randomness beacon: a sequential chain of SHA3-512 steps with checkpoints,
// and the stake-weighted election of block proposers from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bnv/consensus.hpp"
#include "bnv/export.hpp"
#include "bnv/lib.hpp"

namespace bnv {

struct VdfOutput {
    Bytes64 output{};                  // the chain value after the last step: the beacon
    std::vector<Bytes64> checkpoints;  // the value after every checkpoint_interval steps
};

// The 12-byte tag of a beacon step.
inline constexpr std::string_view kVdfStepTag = "bnv_vdf_step";

class BNV_API PostQuantumVDF {
public:
    // Steps between two recorded checkpoints; 0 records and compares none.
    std::uint64_t checkpoint_interval = 0;

    // Runs `iterations` steps x <- SHA3-512(x || "bnv_vdf_step") from the start
    // value: SHA3-512(seed) for a seed under 64 bytes, else the seed's first 64
    // bytes as they are. Each step needs the one before; nothing is parallel. The
    // time is linear in `iterations` and the memory in the number of checkpoints.
    [[nodiscard]] VdfOutput evaluate(ByteView seed, std::uint64_t iterations) const;

    // True when the chain from the start value reproduces every checkpoint it
    // reaches and the final `output`. Checkpoints past the run are not looked at;
    // a list shorter than the checkpoints reached (an empty one included) is false
    // at once. The segments between consecutive claimed checkpoints are checked
    // side by side (segment j from checkpoint j - 1 to checkpoint j, then the rest
    // to `output`), which gives the same answer as one run from the start; with
    // interval 0 the chain is run from the start.
    //
    // Cost: every one of `iterations` steps runs (two Keccak-f[1600] permutations
    // each, the segments in parallel lanes) unless a checkpoint differs earlier;
    // 2^63 steps would take centuries. A caller verifying a beacon received from a
    // peer must bound `iterations` before calling, for example to the count the
    // chain's rules fix.
    [[nodiscard]] bool verify(ByteView seed, std::uint64_t iterations, const Bytes64& output,
                              const std::vector<Bytes64>& checkpoints) const noexcept;

    // Elects a proposer in proportion to stake at a resolution of 1 in 10,000,000:
    // r = (first 8 beacon bytes, big-endian) mod 10^7 (0 for a beacon under 8
    // bytes), target = total * r / 10^7, and the first validator in key order whose
    // running stake sum reaches the target wins. A non-positive total elects the
    // first key; a walk that never reaches the target (rounding) the last. Nothing
    // for an empty map.
    //
    // Stakes are expected finite and non-negative, as ConsensusEngine keeps them.
    // Other maps still get this defined walk, with no check: a NaN or infinite
    // stake makes the target NaN or infinite, and the draw then falls on the first
    // key whose running sum is infinite, or else on the last key.
    [[nodiscard]] static std::optional<std::string> select_leader(ByteView beacon,
                                                                  const ValidatorStakeMap& stakes);
};

}  // namespace bnv
