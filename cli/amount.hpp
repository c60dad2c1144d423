#pragma once
// Amounts as the tool's options write them: BNV in decimal, read exactly (no
// double on the way) into whole base units, 10^8 to the BNV.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace bnv::cli {

// "10000", "0.5", "0.00000001": digits, optionally a point and 1..8 more digits.
// Refused: anything else (signs, exponents, spaces), more than 8 decimals (finer
// than a base unit), and amounts above 2^64 - 1 base units. Zero is allowed; the
// caller refuses it where it has no meaning.
[[nodiscard]] std::expected<std::uint64_t, std::string> units_from_bnv_text(std::string_view text);

// The BNV text of a unit count: "12.5", "0.00000001", "10000".
[[nodiscard]] std::string bnv_text_from_units(std::uint64_t units);

}  // namespace bnv::cli
