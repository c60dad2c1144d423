#pragma once
// Hex text, and the rules by which hex-bearing text fields enter hashes and are
// compared.

#include <optional>
#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/export.hpp"

namespace bnv {

// Lower-case hex, two digits per byte, high nibble first, no prefix.
[[nodiscard]] BNV_API std::string to_hex(ByteView bytes);

// Decodes hex of either letter case, after one optional "0x" prefix (lower-case
// x, as the system writes it): "0xAb01" and "ab01" give the same bytes. Nothing
// for an odd number of digits, a character that is no hex digit, or a second
// prefix ("0x0x12"). The empty text and "0x" give no bytes.
[[nodiscard]] BNV_API std::optional<Bytes> from_hex(std::string_view text);

// The bytes a text field contributes to a hash: every leading "0x" (lower-case x)
// is removed; an even-length all-hex remainder contributes its decoded bytes (an
// empty one nothing); anything else contributes the whole text as given, prefix
// included. Decoding never fails, it only falls back to the text.
[[nodiscard]] BNV_API Bytes field_bytes(std::string_view text);

// Whether a hex text the system computed equals a text it was given: every leading
// "0x" is removed from `given` (never from `computed`), then the two must have the
// same length and be equal with ASCII letters folded to lower case.
[[nodiscard]] BNV_API bool hex_text_matches(std::string_view computed,
                                            std::string_view given) noexcept;

}  // namespace bnv
