#pragma once
// Account addresses: "0xBNV_" followed by 40 hex digits in EIP-55 mixed case.

#include <string>
#include <string_view>

#include "bnv/bytes.hpp"
#include "bnv/export.hpp"

namespace bnv {

inline constexpr std::string_view kAddressPrefix = "0xBNV_";

// The EIP-55 checksum rule with "0xBNV_" in place of "0x": the input is lower-cased
// (ASCII A-Z only), Keccak-256 is taken over those lower-case characters with no
// prefix, and each ASCII letter at position i is written upper-case when hex digit
// i of that digest is 8 or above; digits and other characters are unchanged. The
// system passes 40 lower-case hex digits. Characters beyond the 64th have no
// digest digit to decide their case and are returned lower-cased (nothing is
// refused); the empty text gives the prefix alone. Positions count bytes and only
// ASCII letters change case: text outside ASCII passes through unchanged.
[[nodiscard]] BNV_API std::string to_eip55_address(std::string_view hex_address);

// The address of a 32-byte public key: to_eip55_address of the hex of the last 20
// bytes of Keccak-256(public_key) (Keccak's original padding, not SHA3-256).
[[nodiscard]] BNV_API std::string address_of_public_key(Digest32View public_key);

}  // namespace bnv
