// Stored ledger states: only canonical bytes decode, and a decoded state encodes
// to exactly the input.

#include "bnv/ledger.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const ByteView input(data, size);
    const auto state = LedgerState::decode(input);
    if (!state) return 0;
    FUZZ_CHECK(state->encode() == Bytes(input.begin(), input.end()));
    return 0;
}
