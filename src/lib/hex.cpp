// Hex text (the library's one hex coding, internal and public) and the text
// rules of hashed fields.

#include "bnv/hex.hpp"

#include "common/text_rules.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/hex.hpp"

namespace bnv {

ByteView text_bytes(std::string_view text) noexcept { return crypto::as_bytes(text); }

std::string to_hex(ByteView bytes) { return crypto::to_hex(bytes); }

std::optional<Bytes> from_hex(std::string_view text) {
    // Only one lower-case prefix is dropped, so "0X12" fails on its X. Empty text, or "0x" alone,
    // gives empty bytes and not nullopt.
    if (text.starts_with("0x")) text.remove_prefix(2);
    return crypto::from_hex(text);
}

// Hex text stands for the bytes it spells and other text for its own characters: "ab" gives the
// one byte 0xAB, while "abc", of odd length, gives three.
Bytes field_bytes(std::string_view text) {
    const std::string_view rest = strip_hex_prefixes(text);
    if (crypto::is_hex(rest)) return *crypto::from_hex(rest);
    const ByteView raw = text_bytes(text);
    return {raw.begin(), raw.end()};
}

bool hex_text_matches(std::string_view computed, std::string_view given) noexcept {
    return equal_ignoring_ascii_case(computed, strip_hex_prefixes(given));
}

}  // namespace bnv

namespace bnv::crypto {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

// Keeps what `out` already holds. The pointer is taken after the resize, which may move the
// string's buffer.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* p = out.data() + start;
    for (std::uint8_t b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0x0F];
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

// Empty text counts as hex.
bool is_hex(std::string_view text) noexcept {
    if (text.size() % 2 != 0) return false;
    for (char c : text) {
        if (hex_digit_value(c) < 0) return false;
    }
    return true;
}

// The length must match exactly. A bad digit stops the loop with the earlier bytes of `out`
// already overwritten, so the caller must ignore them on false.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        const int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "3f" gives 3 * 16 + 15 = 63.
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    if (!from_hex_into(text, out)) return std::nullopt;
    return out;
}

}  // namespace bnv::crypto
