/*
 * Converts between decimal BNV text and whole base units with integer arithmetic alone. Parsing
 * checks the shape of the text first, then pushes the whole digits and exactly eight fraction
 * digits through one overflow-checked accumulator, which scales the value without a separate
 * multiplication. Formatting splits the count again and trims trailing zeros, so its text parses
 * back to the same count.
 */
#include "cli/amount.hpp"

#include <limits>

#include "bnv/ledger.hpp"

namespace bnv::cli {

namespace {

constexpr std::size_t kDecimals = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::uint64_t, std::string> units_from_bnv_text(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // True for an empty part, which is why the caller tests for emptiness separately.
    const auto all_digits = [](std::string_view part) {
        for (const char c : part) {
            if (!is_digit(c)) return false;
        }
        return true;
    };
    if (whole.empty() || !all_digits(whole) ||
        (point != std::string_view::npos && (fraction.empty() || !all_digits(fraction))))
        return std::unexpected(std::string("expected an amount in BNV such as 10000 or 0.5"));
    if (fraction.size() > kDecimals)
        return std::unexpected(std::string("more than 8 decimals: finer than one base unit"));

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t units = 0;
    const auto push = [&](char digit) {
        const auto value = static_cast<std::uint64_t>(digit - '0');
        // Tests before multiplying, so nothing wraps: 1844674407370955161 still accepts a 5 but
        // refuses a 6.
        if (units > (kMax - value) / 10) return false;
        units = units * 10 + value;
        return true;
    };
    bool fits = true;
    for (const char c : whole) fits = fits && push(c);
    // Missing decimals are pushed as zeros: "0.5" becomes 0, 5 and seven zeros, or 50000000 units.
    for (std::size_t i = 0; i < kDecimals; ++i)
        fits = fits && push(i < fraction.size() ? fraction[i] : '0');
    if (!fits) return std::unexpected(std::string("above 2^64 - 1 base units"));
    return units;
}

std::string bnv_text_from_units(std::uint64_t units) {
    std::string out = std::to_string(units / kUnitsPerBnv);
    std::string fraction = std::to_string(units % kUnitsPerBnv);
    // Returning here also guarantees the trimming loop below a nonzero digit to stop at.
    if (fraction == "0") return out;
    // Restores the leading zeros lost in the conversion: 5 units give "00000005".
    fraction.insert(0, kDecimals - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    return out + "." + fraction;
}

}  // namespace bnv::cli
