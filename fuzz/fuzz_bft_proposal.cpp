// The consensus proposal decoder on any bytes: it refuses with a reason or gives a
// value whose encoding is exactly the input (one canonical form per value).

#include "bnv/bft.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto proposal = bft::decode_proposal(input);
    if (!proposal) {
        FUZZ_CHECK(!proposal.error().empty());
        return 0;
    }
    FUZZ_CHECK(bft::encode_proposal(*proposal) == Bytes(input.begin(), input.end()));
    FUZZ_CHECK(proposal->valid_round >= -1);
    FUZZ_CHECK(proposal->valid_round < static_cast<std::int64_t>(proposal->round));
    (void)bft::proposal_signing_bytes("fuzz", *proposal);
    return 0;
}
