#include "bnv/stateful_hash_tree.hpp"
#include "crypto/chain_step.hpp"
#include "crypto/sha3.hpp"

namespace bnv::lms {

Bytes32 chain_hash(Digest32View value, std::uint64_t start, std::uint64_t steps) noexcept {
    static const crypto::ChainTag tag(kTreeChainTag);
    return crypto::walk_chain(value, tag, start, steps);
}

Bytes32 sha3_256(ByteView data) noexcept { return crypto::sha3_256({data}); }

Bytes shake256(ByteView data, std::size_t out_len) {
    Bytes out(out_len);
    crypto::shake256({data}, out);
    return out;
}

DigitList to_base_w(Digest32View digest) noexcept {
    DigitList digits{};
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 32; ++k) {
        digits[2 * k] = digest[k] >> 4;
        digits[2 * k + 1] = digest[k] & 0x0F;
        sum += digits[2 * k] + digits[2 * k + 1];
    }
    // 64 digits of at most 15 sum to at most 960 = 64 * 15: the checksum is 0..960
    // and fits three nibbles, the first of them 0..3.
    const std::uint64_t checksum = 960 - sum;
    digits[64] = (checksum >> 8) & 0x0F;
    digits[65] = (checksum >> 4) & 0x0F;
    digits[66] = checksum & 0x0F;
    return digits;
}

}  // namespace bnv::lms
