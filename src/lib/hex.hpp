#pragma once
// Hex text: lower-case on output, either case on input, two digits per byte,
// high nibble first, no prefix.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bnv::crypto {

std::string to_hex(std::span<const std::uint8_t> bytes);

// The hex of N bytes in a fixed buffer, for comparisons that must not allocate.
template <std::size_t N>
class HexText {
public:
    explicit HexText(std::span<const std::uint8_t, N> bytes) noexcept {
        constexpr char kDigits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < N; ++i) {
            m_chars[2 * i] = kDigits[bytes[i] >> 4];
            m_chars[2 * i + 1] = kDigits[bytes[i] & 0x0F];
        }
    }
    [[nodiscard]] std::string_view view() const noexcept { return {m_chars.data(), 2 * N}; }

private:
    std::array<char, 2 * N> m_chars{};
};

// Appends the hex of `bytes` to `out`.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// The value 0..15 of a hex digit, or -1.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when `text` has an even length and only hex digits.
bool is_hex(std::string_view text) noexcept;

// Decodes a whole hex text; nothing when its length is odd or a character is no digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Decodes `text` into exactly out.size() bytes. False, with `out` unspecified,
// unless the text has exactly 2 * out.size() hex digits.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace bnv::crypto
