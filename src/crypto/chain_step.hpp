#pragma once
// The tagged hash-chain step shared by the account key chains and the account
// tree's chains: x <- SHA3-256(x || tag || BE16(position)).
//
// The 51-byte input fits one SHA3-256 block, so a step is one permutation. The
// walks keep chain values in the state's lanes between steps instead of going
// through a byte-oriented sponge; many chains go through the lane scheduler
// (keccak/lane_hashes.hpp), as many side by side as the processor's vectors hold.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/keccak/lane_hashes.hpp"

namespace bnv::crypto {

// A 17-byte chain tag, pre-loaded into the lanes it occupies in the step block.
class ChainTag {
public:
    explicit ChainTag(std::string_view tag17) noexcept;
    [[nodiscard]] const Sha3ChainTag& lanes() const noexcept { return m_lanes; }

private:
    Sha3ChainTag m_lanes;
};

// One chain walked `steps` steps from position `start`, on the single permutation.
std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept;

// Every chain of `values` walked in place the same `steps` steps from `start`
// (key generation, where every chain runs from its start to its end).
void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::uint64_t start, std::uint64_t steps,
                 LaneBackend backend = lane_backend()) noexcept;

// Chain j of `values` walked in place `steps[j]` steps from position `starts[j]`
// (signing and verification, where every chain has its own digit). `starts` and
// `steps` have one entry per value.
void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts, std::span<const std::uint64_t> steps,
                 LaneBackend backend = lane_backend()) noexcept;

// The chains that `feed` hands out, walked through the lane scheduler.
void walk_chains(const ChainTag& tag, ChainFeed& feed,
                 LaneBackend backend = lane_backend()) noexcept;

}  // namespace bnv::crypto
