/*
 * Offers hashing, hex, chain and digest-digit functions to callers, mostly by passing their
 * arguments to the internal crypto code. The text functions first drop hex prefixes, then decode
 * the rest or compare it without regard to case.
 */
#include "bnv/lib.hpp"
#include "crypto/chain_step.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak/sha3.hpp"
#include "lib/chain_tags.hpp"
#include "lib/text_rules.hpp"

namespace bnv {

ByteView text_bytes(std::string_view text) noexcept { return crypto::as_bytes(text); }

std::string to_hex(ByteView bytes) { return crypto::to_hex(bytes); }

std::optional<Bytes> from_hex(std::string_view text) { return crypto::from_hex(text); }

Bytes32 sha3_256(ByteView data) noexcept { return crypto::sha3_256({data}); }

Bytes32 keccak256(ByteView data) noexcept { return crypto::keccak_256({data}); }

Bytes32 chain_hash(Digest32View value, std::uint64_t start, std::uint64_t steps) noexcept {
    return crypto::walk_chain(value, chain_tags::kAccount, start, steps);
}

DigitList to_base_w(Digest32View digest) noexcept {
    DigitList digits{};
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 32; ++k) {
        digits[2 * k] = digest[k] >> 4;
        digits[2 * k + 1] = digest[k] & 0x0F;
        sum += digits[2 * k] + digits[2 * k + 1];
    }
    // The checksum falls as any digest digit rises. A digest of zeros gives 960 = 0x3C0 and the
    // digits 3, 12, 0; one of 0xFF bytes gives 0, 0, 0.
    const std::uint64_t checksum = 960 - sum;  // 64 digits of at most 15: never negative
    digits[64] = (checksum >> 8) & 0x0F;
    digits[65] = (checksum >> 4) & 0x0F;
    digits[66] = checksum & 0x0F;
    return digits;
}

Bytes field_bytes(std::string_view text) {
    const std::string_view rest = strip_hex_prefixes(text);
    if (crypto::is_hex(rest)) return *crypto::from_hex(rest);
    // Text that is not hex is kept whole, including any prefix.
    const ByteView raw = text_bytes(text);
    return {raw.begin(), raw.end()};
}

bool hex_text_matches(std::string_view computed, std::string_view given) noexcept {
    return equal_ignoring_ascii_case(computed, strip_hex_prefixes(given));
}

}  // namespace bnv
