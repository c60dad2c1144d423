#pragma once
// The library root: byte and hex conventions, the hash primitives every module
// hashes through, the tagged hash-chain step and its base-16 digits, and the text
// rules by which hex-bearing text fields enter hashes and are compared.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bnv/secret.hpp"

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

namespace bnv {

// Account addresses: "0xBNV_" followed by 40 hex digits in EIP-55 mixed case.

inline constexpr std::string_view kAddressPrefix = "0xBNV_";

// The EIP-55 checksum rule with "0xBNV_" in place of "0x": the input is lower-cased
// (ASCII A-Z only), Keccak-256 is taken over those lower-case characters with no
// prefix, and each ASCII letter at position i is written upper-case when hex digit
// i of that digest is 8 or above; digits and other characters are unchanged. The
// system passes 40 lower-case hex digits. Characters beyond the 64th have no
// digest digit to decide their case and are returned lower-cased (nothing is
// refused); the empty text gives the prefix alone. Positions count bytes and only
// ASCII letters change case: text outside ASCII passes through unchanged.
[[nodiscard]] std::string to_eip55_address(std::string_view hex_address);

// The address of a 32-byte public key: to_eip55_address of the hex of the last 20
// bytes of Keccak-256(public_key) (Keccak's original padding, not SHA3-256).
[[nodiscard]] std::string address_of_public_key(Digest32View public_key);

// Hash-chain signature: 67 entries of 32 bytes, chain 0 first.
inline constexpr std::size_t kQuantumSignatureSize = kChainCount * 32;  // 2144
using QuantumSignature = std::array<std::uint8_t, kQuantumSignatureSize>;

// Error text of `sign` on a key pair whose secrets were wiped.
inline constexpr std::string_view kWipedKeyPairError =
    "QuantumKeyPair: the secret chains were wiped; this key pair can no longer sign";

// A Winternitz-style hash-chain signature key (w = 16, 67 chains of 15 steps).
//
// ONE-TIME KEY. A signature reveals chain i walked d_i steps, where d are the
// base-16 digits of the signed digest (to_base_w). Anyone holding two signatures
// over different digests learns, for every chain, the lower of the two positions
// and can walk on from there, so an observer can forge signatures for digests
// whose digits all lie at or above those positions. Sign one digest per key pair;
// nothing here counts or prevents further signatures.
//
// Chain start i is HMAC-SHA3-256(seed, "bnv_priv_chain_<i>") (RFC 2104, decimal
// i); chain end i is chain_hash(start_i, 0, 15); the public key is SHA3-256 of the
// 67 ends in order. The same seed always gives the same key pair.
//
// Move-only: the seed and chain starts live in bnv::Secret, so a copy of them
// cannot be made by accident, and they are wiped by wipe_secrets, by destruction
// and in the source of a move; address and public key stay readable.
// Thread safety: sign only reads; wipe_secrets and moves need exclusive access.
class QuantumKeyPair {
public:
    [[nodiscard]] static QuantumKeyPair from_seed(std::span<const std::uint8_t, 32> seed);

    // Entry i is chain_hash(start_i, 0, d_i) for the digits d = to_base_w(digest);
    // a digit 0 reveals the chain start. After wipe_secrets (or a move away) it
    // returns kWipedKeyPairError and signs nothing. Allocates nothing on success.
    [[nodiscard]] std::expected<QuantumSignature, std::string> sign(Digest32View digest) const;

    // True only if `signature` has exactly 2144 bytes and SHA3-256 of the chains
    // finished from it (entry i walked from position d_i up to position 14) equals
    // `public_key`. The length is checked before any hashing.
    [[nodiscard]] static bool verify(Digest32View digest, ByteView signature,
                                     Digest32View public_key) noexcept;

    // Zeroes the seed and all chain starts; private_chains() is empty afterwards.
    void wipe_secrets() noexcept;

    [[nodiscard]] const std::string& address() const noexcept { return m_address; }
    [[nodiscard]] const Bytes32& public_key() const noexcept { return m_public_key; }
    // Secret: a view of the seed (32 zero bytes after wiping).
    [[nodiscard]] std::span<const std::uint8_t, 32> seed() const noexcept { return m_seed.view(); }
    // Secret: the 67 chain starts of 32 bytes each, back to back, chain 0 first
    // (2144 bytes); empty after wiping.
    [[nodiscard]] ByteView private_chains() const noexcept { return m_private_chains.view(); }

private:
    QuantumKeyPair() = default;

    std::string m_address;
    Bytes32 m_public_key{};
    Secret<32> m_seed;
    Secret<> m_private_chains;
};

}  // namespace bnv
