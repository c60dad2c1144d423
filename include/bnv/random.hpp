#pragma once
// The operating system's random source, for seeds and hedged signing.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "bnv/export.hpp"

namespace bnv {

// Fills `out` from the operating system's cryptographic random source (getrandom
// on Linux, BCryptGenRandom on Windows, getentropy elsewhere). On failure the
// bytes are zeroed and the error says why; there is no weaker fallback.
[[nodiscard]] BNV_API std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace bnv
