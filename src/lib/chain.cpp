// The account key chain step and the base-16 digits of a digest.

#include "bnv/chain.hpp"

#include "common/chain_step.hpp"
#include "common/chain_tags.hpp"

namespace bnv {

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
    const std::uint64_t checksum = 960 - sum;  // 64 digits of at most 15: never negative
    digits[64] = (checksum >> 8) & 0x0F;
    digits[65] = (checksum >> 4) & 0x0F;
    digits[66] = checksum & 0x0F;
    return digits;
}

}  // namespace bnv
