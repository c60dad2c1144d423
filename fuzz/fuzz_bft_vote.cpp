// The consensus vote decoder on any bytes: it refuses with a reason or gives a
// value whose encoding is exactly the input (one canonical form per value).
// A decoded vote is then checked against a fixed validator: the signature check
// must answer without reading outside the record.

#include "bnv/bft.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto vote = bft::decode_vote(input);
    if (!vote) {
        FUZZ_CHECK(!vote.error().empty());
        return 0;
    }
    FUZZ_CHECK(bft::encode_vote(*vote) == Bytes(input.begin(), input.end()));
    FUZZ_CHECK(vote->block_hash.has_value() || vote->state_root == Bytes32{});
    const Bytes key(1952, 7);
    (void)bft::verify_consensus_signature(key, bft::vote_signing_bytes("fuzz", *vote),
                                          vote->signature, nullptr);
    return 0;
}
