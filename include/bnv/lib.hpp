#pragma once
// The library root: byte and hex conventions, the hash primitives every module
// hashes through, the tagged hash-chain step and its base-16 digits, and the text
// rules by which hex-bearing text fields enter hashes and are compared.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bnv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;
using Digest32View = std::span<const std::uint8_t, 32>;

// 64 message digits (nibbles of a 32-byte digest, high nibble first) followed by
// 3 checksum digits; each 0..15.
inline constexpr std::size_t kChainCount = 67;
using DigitList = std::array<std::uint64_t, kChainCount>;

// The bytes of a text, without terminator or length.
ByteView text_bytes(std::string_view text) noexcept;

// Lower-case hex, two digits per byte, no prefix.
std::string to_hex(ByteView bytes);
// Decodes hex of either letter case; nothing for an odd length or a non-digit.
std::optional<Bytes> from_hex(std::string_view text);

// SHA3-256 (FIPS 202) of `data`.
Bytes32 sha3_256(ByteView data) noexcept;
// Keccak-256 with the original 0x01 padding, as Ethereum addresses use; differs
// from SHA3-256 only in that byte.
Bytes32 keccak256(ByteView data) noexcept;

// The 17-byte domain tag of account key chains.
inline constexpr std::string_view kChainTag = "brennovale_pqc_v1";

// Walks `steps` steps of an account key chain from position `start`:
// x <- SHA3-256(x || "brennovale_pqc_v1" || BE16(i)) for i = start .. start+steps-1.
// Positions are absolute, so a chain can be walked in pieces; only the low 16 bits
// of a position are hashed. With steps = 0 the value comes back unchanged.
Bytes32 chain_hash(Digest32View value, std::uint64_t start, std::uint64_t steps) noexcept;

// The 67 base-16 digits of a digest: its 64 nibbles, high nibble first, then the
// checksum 960 - sum as three nibbles, most significant first.
DigitList to_base_w(Digest32View digest) noexcept;

// The bytes a text field contributes to a hash: every leading "0x" (lower-case x)
// is removed; an even-length all-hex remainder contributes its decoded bytes (an
// empty one nothing); anything else contributes the whole text as given, prefix
// included. Decoding never fails, it only falls back to the text.
Bytes field_bytes(std::string_view text);

// Whether a hex text the system computed equals a text it was given: every leading
// "0x" is removed from `given` (never from `computed`), then the two must have the
// same length and be equal with ASCII letters folded to lower case.
bool hex_text_matches(std::string_view computed, std::string_view given) noexcept;

}  // namespace bnv

namespace bnv {

// Decimal text of a double as messages write it: the shortest digits that read
// back as the same double, in positional notation without exponent and without a
// fractional part for whole numbers (10000.0 gives "10000", 2^63 gives
// "9223372036854776000", 1e-7 gives "0.0000001"); "NaN", "inf", "-inf" and "-0"
// for the special values.
std::string decimal_text(double value);

}  // namespace bnv
