#pragma once
// The byte types every module speaks in: owned bytes, views, and fixed-size
// digests held by value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bnv/export.hpp"

namespace bnv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;
using Digest32View = std::span<const std::uint8_t, 32>;

// The bytes of a text, without terminator or length: what a text contributes to
// a hash.
[[nodiscard]] BNV_API ByteView text_bytes(std::string_view text) noexcept;

}  // namespace bnv
