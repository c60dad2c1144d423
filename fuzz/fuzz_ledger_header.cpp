// Block headers from the wire: only canonical bytes decode, a decoded header
// encodes to exactly the input, and its hash is the hash of those bytes.

#include "bnv/hash.hpp"
#include "bnv/ledger.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto header = BlockHeader::decode(input);
    if (!header) return 0;
    FUZZ_CHECK(header->encode() == Bytes(input.begin(), input.end()));
    FUZZ_CHECK(header->hash() == sha3_256(input));
    return 0;
}
