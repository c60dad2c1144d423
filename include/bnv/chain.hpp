#pragma once
// The tagged hash-chain step of account keys and the 67 base-16 digits (with
// checksum) that say how far each chain is walked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/export.hpp"

namespace bnv {

// 64 message digits (nibbles of a 32-byte digest, high nibble first) followed by
// 3 checksum digits; each 0..15.
inline constexpr std::size_t kChainCount = 67;
using DigitList = std::array<std::uint64_t, kChainCount>;

// The 17-byte domain tag of account key chains.
inline constexpr std::string_view kChainTag = "brennovale_pqc_v1";

// Walks `steps` steps of an account key chain from position `start`:
// x <- SHA3-256(x || "brennovale_pqc_v1" || BE16(i)) for i = start .. start+steps-1.
// Positions are absolute, so a chain can be walked in pieces; only the low 16 bits
// of a position are hashed. With steps = 0 the value comes back unchanged.
[[nodiscard]] BNV_API Bytes32 chain_hash(Digest32View value, std::uint64_t start,
                                         std::uint64_t steps) noexcept;

// The 67 base-16 digits of a digest: its 64 nibbles, high nibble first, then the
// checksum 960 - sum as three nibbles, most significant first.
[[nodiscard]] BNV_API DigitList to_base_w(Digest32View digest) noexcept;

}  // namespace bnv
