// Hex text and the text rules of hashed fields.

#include "bnv/hex.hpp"

#include "crypto/hex.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/text_rules.hpp"

namespace bnv {

ByteView text_bytes(std::string_view text) noexcept { return crypto::as_bytes(text); }

std::string to_hex(ByteView bytes) { return crypto::to_hex(bytes); }

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    return crypto::from_hex(text);
}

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
