/*
 * Forwards the tree signature code's hashing to the shared hash functions, adding a fixed tag for
 * the chains and a length limit on SHAKE256 output.
 */
#include "bnv/hash.hpp"
#include "bnv/stateful_hash_tree.hpp"
#include "common/chain_step.hpp"
#include "common/chain_tags.hpp"
#include "crypto/keccak/sha3.hpp"

namespace bnv::lms {

Bytes32 chain_hash(Digest32View value, std::uint64_t start, std::uint64_t steps) noexcept {
    return crypto::walk_chain(value, chain_tags::kTree, start, steps);
}

// The qualified name matters: an unqualified call would find this same function and recurse.
Bytes32 sha3_256(ByteView data) noexcept { return bnv::sha3_256(data); }

std::expected<Bytes, std::string> shake256(ByteView data, std::size_t out_len) {
    // Checked before the buffer is allocated, so an oversized request costs no memory; a length
    // equal to the limit passes.
    if (out_len > kShakeMaxOutputLength)
        return std::unexpected(std::string(kShakeOutputLengthError));
    Bytes out(out_len);
    crypto::shake256({data}, out);
    return out;
}

// The same digits as the library root's: RFC 8554's coef(Q || Cksm(Q), i, 4).
DigitList to_base_w(Digest32View digest) noexcept { return bnv::to_base_w(digest); }

}  // namespace bnv::lms
