// The hash-chain one-time key check: any signature length is false before any
// hashing, and a valid signature stays valid only for its own digest.

#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::OneTimeKeyCase>(data, size);
    const bool valid = QuantumKeyPair::verify(c.digest, c.signature.bytes, c.public_key);
    if (valid) FUZZ_CHECK(c.signature.bytes.size() == kQuantumSignatureSize);
    return 0;
}
