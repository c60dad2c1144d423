#pragma once
// The tagged hash-chain step shared by the account key chains and the account
// tree's chains: x <- SHA3-256(x || tag || BE16(position)).
//
// The 51-byte input fits one SHA3-256 block, so a step is one permutation. The
// walks keep chain values in the state's lanes between steps instead of going
// through a byte-oriented sponge; many chains go through the lane scheduler
// (crypto/keccak/lane_hashes.hpp), as many side by side as the processor's vectors
// hold.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/byte_order.hpp"
#include "crypto/keccak/lane_hashes.hpp"

namespace bnv::crypto {

// Steps from a chain start to its end: positions 0..14, one per base-16 digit
// value below 15.
inline constexpr std::uint64_t kChainSteps = 15;

// A 17-byte chain tag, pre-loaded at compile time into the lanes it occupies in
// the step block. A tag of any other length does not compile.
class ChainTag {
public:
    static constexpr std::size_t kSize = 17;

    consteval explicit ChainTag(std::string_view tag) : lane4(0), lane5(0), lane6(0) {
        if (tag.size() != kSize) throw "a chain tag has exactly 17 bytes";
        std::array<std::uint8_t, kSize> bytes{};
        for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(tag[i]);
        lane4 = load_le64(bytes.data());
        lane5 = load_le64(bytes.data() + 8);
        lane6 = bytes[16];
    }

    // The tag as the lane scheduler's SHA3-256 chain step takes it.
    [[nodiscard]] constexpr Sha3ChainTag lanes() const noexcept { return {{lane4, lane5, lane6}}; }

    std::uint64_t lane4;  // tag bytes 0..7 (block bytes 32..39)
    std::uint64_t lane5;  // tag bytes 8..15
    std::uint64_t lane6;  // tag byte 16; the position and padding are added per step
};

// One chain walked `steps` steps from position `start`, on the single permutation.
std::array<std::uint8_t, 32> walk_chain(std::span<const std::uint8_t, 32> value,
                                        const ChainTag& tag, std::uint64_t start,
                                        std::uint64_t steps) noexcept;

// `values` holds chain values of 32 bytes back to back (its size a multiple of
// 32). Every chain is walked in place the same `steps` steps from `start`, in
// lanes: key generation, where every chain runs from its start to its end.
void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag, std::uint64_t start,
                 std::uint64_t steps) noexcept;

// Chain j of `values` (32 bytes each, back to back) walked in place `steps[j]`
// steps from position `starts[j]` (signing and verification, where every chain
// has its own digit). `starts` and `steps` have one entry per chain.
void walk_chains(std::span<std::uint8_t> values, const ChainTag& tag,
                 std::span<const std::uint64_t> starts,
                 std::span<const std::uint64_t> steps) noexcept;

// The chains that `feed` hands out, walked through the lane scheduler.
void walk_chains(const ChainTag& tag, ChainFeed& feed) noexcept;

}  // namespace bnv::crypto
