#pragma once
// The tagged hash-chain step shared by the account key chains and the account
// tree's chains: x <- SHA3-256(x || tag || BE16(position)).
//
// The 51-byte input fits one SHA3-256 block, so a step is one permutation. The
// walk keeps the chain value in the state's lanes between steps instead of going
// through a byte-oriented sponge.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace bnv::crypto {

// A 17-byte chain tag, pre-loaded into the lanes it occupies in the step block.
class ChainTag {
public:
    explicit ChainTag(std::string_view tag17) noexcept;
    std::uint64_t lane4 = 0;  // tag bytes 0..7 (block bytes 32..39)
    std::uint64_t lane5 = 0;  // tag bytes 8..15
    std::uint64_t lane6 = 0;  // tag byte 16; the position and padding are added per step
};

// One chain walked `steps` steps from position `start`.
std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept;

// Every chain of `values` walked in place the same `steps` steps from `start`,
// four side by side through the 4-way permutation: key generation, where every
// chain runs from its start to its end.
void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::uint64_t start, std::uint64_t steps) noexcept;

// Chain j of `values` walked in place `steps[j]` steps from position `starts[j]`
// (signing and verification, where every chain has its own digit). `starts` and
// `steps` have one entry per value.
void walk_chains(std::span<std::array<std::uint8_t, 32>> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts,
                 std::span<const std::uint64_t> steps) noexcept;

}  // namespace bnv::crypto
