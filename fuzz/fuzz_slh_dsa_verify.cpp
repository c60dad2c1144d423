// SLH-DSA verification of any key, signature, context and message under each of
// the twelve parameter sets: false for anything malformed, never a read outside
// the input.

#include "bnv/slh_dsa.hpp"
#include "cases.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bnv;
    const auto c = fuzz::read_case<fuzz::StandardVerifyCase>(data, size);
    const SlhDsaParameterSet set = kSlhDsaParameterSets[c.set % kSlhDsaParameterSets.size()];
    const bool valid = slh_dsa_verify(set, c.public_key, c.message.bytes, c.signature, c.context);
    if (valid) {
        FUZZ_CHECK(c.public_key.size() == slh_dsa_sizes(set).public_key);
        FUZZ_CHECK(c.signature.size() == slh_dsa_sizes(set).signature);
    }
    return 0;
}
